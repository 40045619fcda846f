// The desktop window's page as a user meets it: its tabs and buttons found on the screen by
// their colours and pressed with the real pointer, the page scrolled with the wheel and
// reloaded through its context menu, its QR codes read off the screen.
import { execFileSync } from 'node:child_process';
import { screenshot, readQrCodes, until, sleep } from './program.mjs';
import { programWindow, colourBoxes } from './journey_phone.mjs';
import { screenPixels } from './phone_core.mjs';

// The highlight (#e94560, to #ff6b6b on the gradient buttons): the active tab, "🚀 Start Tunnel"
// and "📥 Auto Install". The accent (#0f3460): the other tab, the fields and "Stop Tunnel".
// The amber (#ffc107) of "cloudflared is not installed".
const red = (r, g, b) => r >= 200 && g >= 50 && g <= 130 && b >= 75 && b <= 130;
const accent = (r, g, b) => Math.abs(r - 15) <= 10 && Math.abs(g - 52) <= 10 && Math.abs(b - 96) <= 10;
const amber = (r, g, b) => r >= 200 && g >= 150 && g <= 215 && b <= 70;

const size = (b) => ({ width: b.x1 - b.x0 + 1, height: b.y1 - b.y0 + 1 });
const centre = (b) => ({ x: Math.round((b.x0 + b.x1) / 2), y: Math.round((b.y0 + b.y1) / 2) });
const buttonSized = (b, minWidth) => size(b).width >= minWidth && size(b).height >= 28 && size(b).height <= 70;

function windowOnScreen() {
  const win = programWindow();
  if (!win) throw new Error('the program\'s window is not on the screen');
  return win;
}

// What the window shows now: the two tabs (the selected one named), the red button under them
// (Start or Install), whether "cloudflared is not installed" is written there, and the
// "Stop Tunnel" button (an accent button centred in the window).
export function windowView() {
  const win = windowOnScreen();
  const pixels = screenPixels(win);
  const reds = colourBoxes(pixels, red).filter((b) => buttonSized(b, 150));
  const accents = colourBoxes(pixels, accent).filter((b) => buttonSized(b, 80));
  let tabs = null;
  for (const active of reds) {
    const other = accents.find((b) => Math.abs(b.y0 - active.y0) <= 2 && Math.abs(size(b).width - size(active).width) <= 4);
    if (!other) continue;
    const [local, external] = active.x0 < other.x0 ? [active, other] : [other, active];
    tabs = { local, external, selected: active === local ? 'local' : 'external' };
    break;
  }
  const below = (b) => tabs && b.y0 > tabs.local.y1 + 20;
  const action = reds.find((b) => below(b) && size(b).width < 400) ?? null;
  const notInstalled = colourBoxes(pixels, amber).some((b) => below(b) && (!action || b.y1 < action.y0));
  // Found also when the page is scrolled past the tabs.
  const stop = accents.find((b) => Math.abs(centre(b).x - (win.x + win.width / 2)) <= 8
    && size(b).width <= 300) ?? null;
  return { tabs, action, notInstalled, stop };
}

// Waits until `pick(view)` gives a box that stands still on two looks in a row (the page may
// still be laying out or sliding), and returns that view.
export async function settled(pick, { what, timeoutMs = 20000 } = {}) {
  let last = null;
  return until(() => {
    const view = windowView();
    const box = pick(view);
    const still = box && last && ['x0', 'y0', 'x1', 'y1'].every((k) => box[k] === last[k]);
    last = box ?? null;
    return still ? view : null;
  }, { what, timeoutMs, intervalMs: 150 });
}

// A left click on the middle of a box; the pointer then leaves the window so that no hover
// colour is left behind.
export function press(box) {
  const { x, y } = centre(box);
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  execFileSync('xdotool', ['mousemove', '0', '0']);
}

// Turns the wheel over the page towards its end.
export async function scrollDown() {
  const win = windowOnScreen();
  execFileSync('xdotool', ['mousemove', String(win.x + win.width / 2), String(win.y + win.height / 2),
    'click', '--repeat', '10', '--delay', '30', '5']);
  execFileSync('xdotool', ['mousemove', '0', '0']);
  await sleep(300);
}

// "Reload" from the page's context menu (its last item), opened on the page's left margin.
export async function reloadPage() {
  const win = windowOnScreen();
  execFileSync('xdotool', ['mousemove', String(win.x + 12), String(win.y + win.height / 2), 'click', '3']);
  await sleep(500);
  execFileSync('xdotool', ['key', 'Up', 'Return']);
  execFileSync('xdotool', ['mousemove', '0', '0']);
}

// The texts of the QR codes on the screen now.
export function qrCodesOnScreen(name) {
  return readQrCodes(screenshot(name));
}

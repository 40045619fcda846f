import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { execFileSync } from 'node:child_process';
import { startProgram, startListening, screenshot, readQrCodes, until, LOCAL_IP, PORT, BIN } from './lib/program.mjs';
import { connectPhone } from './lib/phone.mjs';

test('--version prints the product version', () => {
  assert.equal(execFileSync(BIN, ['--version'], { encoding: 'utf8' }).trim(), 'Quillon 1.5.7');
});

test('starts, listens, shows the local QR code and never logs the token', async () => {
  const p = await startListening();
  try {
    await p.waitFor('Screen capture initialized: 1920x1080');
    await new Promise((resolve, reject) => {
      const s = net.connect(PORT, LOCAL_IP, () => { s.destroy(); resolve(); });
      s.on('error', reject);
    });
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    assert.match(tree, /"Quillon"/);
    const codes = await until(() => {
      const found = readQrCodes(screenshot('startup-window'));
      return found.length ? found : null;
    }, { what: 'a QR code on the screen' });
    const m = /^(\d+\.\d+\.\d+\.\d+):9876:([0-9a-f-]{36})$/.exec(codes[0]);
    assert.ok(m, `unexpected QR text ${codes[0]}`);
    assert.equal(m[1], LOCAL_IP);
    const token = m[2];
    assert.equal(p.lines.filter((l) => l.text.includes(token)).length, 0);
  } finally {
    await p.stop();
  }
});

test('a taken port gives one server error while the window stays', async () => {
  const holder = net.createServer().listen(PORT, '0.0.0.0');
  await new Promise((r) => holder.on('listening', r));
  const p = startProgram();
  try {
    await p.waitFor('Server error: ', { stream: 'stderr', timeoutMs: 30000 });
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(p.linesMatching('Server error: ').length, 1);
    assert.equal(p.exited, null);
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    assert.match(tree, /"Quillon"/);
  } finally {
    await p.stop();
    holder.close();
  }
});

// The program's window as the X server has it (GTK's hidden leader window bears the same name,
// hence the visible one).
function programWindow() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillon$'], { encoding: 'utf8' });
  const id = ids.trim().split('\n')[0];
  const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(shell)[1]);
  return { id, width: field('WIDTH'), height: field('HEIGHT') };
}

// What the window shows, as RGB pixels read back from the X server.
function windowPixels(win) {
  const raw = execFileSync('import', ['-window', win.id, '-depth', '8', 'rgb:-'], { maxBuffer: 16 << 20 });
  assert.equal(raw.length, win.width * win.height * 3);
  return { width: win.width, height: win.height, raw };
}

// The bright green of "✓ Allow" (a gradient from #4caf50 to #45a049); the green badge under the
// dialog's dark overlay falls well short of it.
function isBrightGreen(raw, i) {
  return raw[i + 1] > 140 && raw[i] < 110 && raw[i + 2] < 110;
}

// The box of the "✓ Allow" button: the rows that hold a bright green run of at least 200 pixels
// (nothing else green on the page is that wide), or null.
function allowButton({ width, height, raw }) {
  let box = null;
  for (let y = 0; y < height; y++) {
    let run = 0;
    for (let x = 0; x < width; x++) {
      run = isBrightGreen(raw, (y * width + x) * 3) ? run + 1 : 0;
      if (run < 200) continue;
      let x1 = x;
      while (x1 + 1 < width && isBrightGreen(raw, (y * width + x1 + 1) * 3)) x1++;
      box = box ?? { x0: x - 199, y0: y, x1, y1: y };
      box.x0 = Math.min(box.x0, x - 199);
      box.x1 = Math.max(box.x1, x1);
      box.y1 = y;
      break;
    }
  }
  return box;
}

// The connected indicator: green, at any point of its pulse, in the status card's left end
// (the waiting one is yellow, the card dark blue).
function connectedIndicator({ width, raw }) {
  for (let y = 95; y < 160; y++) {
    for (let x = 0; x < 80; x++) {
      const i = (y * width + x) * 3;
      if (raw[i + 1] - Math.max(raw[i], raw[i + 2]) > 25) return true;
    }
  }
  return false;
}

test('a waiting phone brings up the dialog and a click on Allow admits it', async () => {
  const p = await startListening();
  try {
    const [text] = await until(() => {
      const found = readQrCodes(screenshot('approval-before'));
      return found.length ? found : null;
    }, { what: 'the local QR code' });
    const token = text.split(':')[2];
    const win = programWindow();
    assert.deepEqual([win.width, win.height], [500, 700]);
    assert.ok(!allowButton(windowPixels(win)));
    const phone = await connectPhone({ from: 'peer' });
    phone.send({ type: 'auth', token, device_name: 'Pixel Test', is_external: false });
    await p.waitFor('Local connection - requesting user approval', { timeoutMs: 10000 });

    // The button once the dialog has come in: at least 56 pixels high, and in the same place on
    // two pictures in a row, so that its fade and slide are over.
    let last = null;
    const button = await until(() => {
      const box = allowButton(windowPixels(win));
      const settled = box && box.y1 - box.y0 >= 50 && JSON.stringify(box) === JSON.stringify(last);
      last = box;
      return settled ? box : null;
    }, { what: 'the Allow button on screen' });
    screenshot('approval-dialog');
    const x = Math.round((button.x0 + button.x1) / 2);
    const y = Math.round((button.y0 + button.y1) / 2);
    execFileSync('xdotool', ['mousemove', '--window', win.id, String(x), String(y), 'click', '1']);

    const answer = await phone.next('auth_response');
    assert.equal(answer.success, true);
    await p.waitFor('Connection approval result: true');
    // The dialog is gone and the status indicator turns green.
    await until(() => {
      const pixels = windowPixels(win);
      return connectedIndicator(pixels) && !allowButton(pixels);
    }, { what: 'the connected indicator without the dialog', timeoutMs: 10000 });
    screenshot('approval-connected');
    phone.close();
  } finally {
    await p.stop();
  }
});

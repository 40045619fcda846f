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

// The window's page as RGB pixels (the window sits at the display's top-left corner, 500x700).
function windowPixels() {
  const raw = execFileSync('import', ['-window', 'root', '-crop', '500x700+0+0', '-depth', '8', 'rgb:-'],
    { maxBuffer: 16 << 20 });
  return { at: (x, y) => raw.subarray((y * 500 + x) * 3, (y * 500 + x) * 3 + 3) };
}

// The box of the bright green of "✓ Allow" and the connected indicator inside an area.
function greenBox(pixels, { x0 = 0, x1 = 500, y0 = 0, y1 = 700 } = {}) {
  let box = null;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const [r, g, b] = pixels.at(x, y);
      if (g > 140 && r < 110 && b < 110) {
        box = box ?? { x0: x, y0: y, x1: x, y1: y };
        box.x0 = Math.min(box.x0, x); box.x1 = Math.max(box.x1, x);
        box.y0 = Math.min(box.y0, y); box.y1 = Math.max(box.y1, y);
      }
    }
  }
  return box;
}

// Needs the phone message reader and writer (drop the todo once they are in): until the program
// reads "auth", no request reaches the page.
test('a waiting phone brings up the dialog and a click on Allow admits it', { todo: 'needs the message reader' }, async () => {
  const p = await startListening();
  try {
    const [text] = await until(() => {
      const found = readQrCodes(screenshot('approval-before'));
      return found.length ? found : null;
    }, { what: 'the local QR code' });
    const token = text.split(':')[2];
    const phone = await connectPhone({ from: 'peer' });
    phone.send({ type: 'auth', token, device_name: 'Pixel Test', is_external: false });
    await p.waitFor('Local connection - requesting user approval', { timeoutMs: 10000 });

    // The Allow button: a green block at least 56 pixels high once the dialog has come in.
    const button = await until(() => {
      const box = greenBox(windowPixels());
      return box && box.x1 - box.x0 > 150 && box.y1 - box.y0 >= 50 ? box : null;
    }, { what: 'the Allow button on screen' });
    screenshot('approval-dialog');
    const x = Math.round((button.x0 + button.x1) / 2);
    const y = Math.round((button.y0 + button.y1) / 2);
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);

    const answer = await phone.next('auth_response');
    assert.equal(answer.success, true);
    await p.waitFor('Connection approval result: true');
    // The dialog is gone and the status indicator (left in the status card) turns green.
    await until(() => {
      const pixels = windowPixels();
      const dot = greenBox(pixels, { x1: 80, y0: 95, y1: 160 });
      const allow = greenBox(pixels, { y0: 200 });
      return dot && !allow;
    }, { what: 'the connected indicator without the dialog', timeoutMs: 10000 });
    screenshot('approval-connected');
    phone.close();
  } finally {
    await p.stop();
  }
});

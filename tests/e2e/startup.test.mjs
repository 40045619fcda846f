import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { execFileSync } from 'node:child_process';
import { startProgram, startListening, screenshot, readQrCodes, until, LOCAL_IP, PORT, BIN } from './lib/program.mjs';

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

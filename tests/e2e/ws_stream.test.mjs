// Screen sharing over the WebSocket: an admitted phone receives H.264 access units as binary
// messages, decoded by ffmpeg at the size of its capture region, until it stops sharing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { startHost, outDir, sleep, until } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { nalTypes, decodeH264 } from './lib/phone_core.mjs';
import { animateBoard, onBoardFg } from './lib/faults.mjs';

let host;
let phone;
let painter;
before(async () => {
  host = await startHost();
  phone = await admittedPhone(host);
  // The capturer reports a frame only when the screen changes.
  let i = 0;
  painter = setInterval(() => execFile('xsetroot', ['-solid', ++i % 2 ? '#204080' : '#806020']), 60);
});
after(async () => {
  clearInterval(painter);
  phone.close();
  await host.stop();
});

// `count` binary messages received from index `from` on, starting at one that carries the
// sequence parameters (so that they decode on their own).
async function accessUnitsFrom(from, count) {
  return until(() => {
    const start = phone.binary.findIndex((b, i) => i >= from && nalTypes(b).includes(7));
    return start >= 0 && phone.binary.length >= start + count ? phone.binary.slice(start, start + count) : null;
  }, { timeoutMs: 15000, intervalMs: 20, what: `${count} access units` });
}

// The size of every picture that ffmpeg decodes from the messages, joined.
function decodedSizes(units, name) {
  const file = path.join(outDir(), `ws-stream-${name}.h264`);
  fs.writeFileSync(file, Buffer.concat(units));
  const out = execFileSync('ffprobe', ['-v', 'error', '-f', 'h264', '-show_entries', 'frame=width,height',
    '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return out.trim().split('\n').map((l) => l.replace(/,+$/, ''));
}

test('start_screen_share streams the capture region as H.264 until stop_screen_share', async () => {
  const mark = host.mark();
  phone.send({ type: 'start_screen_share' });
  const whole = await accessUnitsFrom(0, 5);
  assert.deepEqual(decodedSizes(whole, 'whole'), Array(5).fill('1920,1080'));
  await host.waitFor(/^\[WS-H264\] Frame 1 sent, 1 receivers, \d+ KB, 1920x1080$/, { from: mark });
  assert.ok(host.linesMatching(/^Screen sharing started$/).length === 1);

  phone.send({ type: 'set_capture_region', x: 200, y: 100, width: 641, height: 361 });
  await sleep(300); // frames cropped before the change may still be on their way
  const region = await accessUnitsFrom(phone.binary.length, 5);
  assert.deepEqual(decodedSizes(region, 'region'), Array(5).fill('640,360'));

  phone.send({ type: 'stop_screen_share' });
  await host.waitFor('Stopping screen share...', { from: mark });
  await sleep(300);
  const stopped = phone.binary.length;
  await sleep(1000);
  assert.equal(phone.binary.length, stopped, 'frames after stop_screen_share');
  // The stream goes on without a receiver and says nothing per frame.
  assert.equal(host.linesMatching(/^\[WS-H264\] Failed to send frame/).length, 0);
});

const near = (got, want, tol) => got.every((v, i) => Math.abs(v - want[i]) <= tol);
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
// Every pixel of a w x h picture.
const everyPixel = (w, h) => Array.from({ length: w * h }, (_, i) => [i % w, Math.floor(i / w)]);

test('regions with a side under 16 pixels are streamed at 16 from the screen around them', async () => {
  clearInterval(painter); // the board below keeps the screen changing instead
  const fg = '#e03070';
  const board = animateBoard(fg, ['#2040a0', '#30a040']);
  const mark = host.mark();
  try {
    phone.send({ type: 'start_screen_share' });
    await accessUnitsFrom(phone.binary.length, 1);
    const from = { line: host.mark(), frame: phone.binary.length };
    // Each region lies on a foreground square; the last one at the screen's corner grows left
    // and up.
    for (const [x, y, width, height, size] of [
      [180, 60, 1, 1, [16, 16]], [130, 10, 15, 40, [16, 40]], [140, 20, 40, 40, [40, 40]],
      [1919, 1079, 1, 1, [16, 16]]]) {
      assert.ok(onBoardFg(x, y) && onBoardFg(x + width - 1, y + height - 1));
      phone.send({ type: 'set_capture_region', x, y, width, height });
      await sleep(300); // frames cropped before the change may still be on their way
      const units = await accessUnitsFrom(phone.binary.length, 4);
      const name = `small-${width}x${height}`;
      const d = decodeH264(units, path.join(outDir(), `ws-stream-${name}.h264`), everyPixel(...size));
      assert.deepEqual([d.width, d.height, d.frames], [...size, 4], name);
      const off = d.samples.filter((c) => !near(c, rgb(fg), 30));
      assert.deepEqual(off, [], `${name}: pixels not of the region's colour`);
    }
    // The encoder forces an intra frame at frame 0 of each size and every 15 frames, and says
    // so once each time: nothing per frame.
    const lines = host.lines.slice(from.line).map((l) => l.text);
    const frames = phone.binary.length - from.frame;
    const forced = lines.filter((t) => t.startsWith('[H264] Forcing keyframe at frame ')).length;
    const changes = lines.filter((t) => t.startsWith('[H264] Resolution changed: ')).length;
    assert.ok(forced <= frames / 15 + changes + 2, `${forced} forcing lines for ${frames} frames`);
    assert.equal(lines.filter((t) => /Encode error/.test(t)).length, 0);
  } finally {
    board.stop();
    phone.send({ type: 'stop_screen_share' });
    await host.waitFor('Stopping screen share...', { from: mark });
  }
});

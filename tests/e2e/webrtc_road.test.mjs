// The WebRTC screen view through the running program: a Chromium phone signs in over the
// program's WebSocket, starts a session, answers the offer and trickles candidates itself, and
// watches the screen in H.264 and JPEG; stop_webrtc and a closed socket end the capture loop and
// give the WebSocket stream back to a phone that watches it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { patient } from './lib/patience.mjs';
import { startHost, outDir, until, sleep } from './lib/program.mjs';
import { admittedPhone, tokenOf } from './lib/phone.mjs';
import {
  launchChromium, packets, accessUnits, nalTypes, decodeJpeg, decodeH264, screenPixels,
} from './lib/phone_core.mjs';
import { phoneThroughProgram, pageMessages } from './lib/webrtc_phone.mjs';
import { animateBoard, onBoardFg, setBoard } from './lib/faults.mjs';

const URL = 'ws://127.0.0.1:9876';
const near = (got, want, tol) => got.every((v, i) => Math.abs(v - want[i]) <= tol);
const setRoot = (hex) => execFileSync('xsetroot', ['-solid', hex]);
const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// The centres of the squares, on the full screen.
const CENTRES = [];
for (let y = 60; y < 1080; y += 120) for (let x = 60; x < 1920; x += 120) CENTRES.push([x, y]);
const scaled = (k) => CENTRES.map(([x, y]) => [x / k, y / k]);

// Whether a decoded picture shows the screen now on display, sampled at the square centres.
function showsScreen(samples, tol) {
  const screen = screenPixels();
  assert.ok(!near(screen.at(CENTRES[0]), screen.at(CENTRES[1]), 60), 'the board is not on the screen');
  return CENTRES.every((p, i) => near(samples[i], screen.at(p), tol));
}

const channelOf = (page) => page.waitForFunction(() => window.channels.length > 0 && window.channels.at(-1).open, null, { timeout: patient(20000) }).then(() => page.evaluate(() => window.channels.at(-1)));
const send = (page, obj) => page.evaluate((o) => window.wsSend(o), obj);
const texts = (host, from) => host.lines.slice(from).map((l) => l.text);
// The ICE connection states logged from line `from` on: checking, then connected (libnice goes
// between connected and completed as pairs are checked), and closed last.
function assertIceStates(host, from) {
  const states = texts(host, from).filter((t) => t.startsWith('[WebRTC] ICE connection state: ')).map((t) => t.slice(31));
  assert.match(states.join(), /^Checking,((Connected|Completed),)+Closed$/);
}

// Changes the screen until `count()`, of frames received, grows.
async function framesFlow(count, what) {
  const from = await count();
  let turn = 0;
  await until(async () => {
    setRoot(turn++ % 2 ? '#101010' : '#202020');
    return (await count()) > from;
  }, { what, intervalMs: 200 });
}
const wsFramesFlow = (watcher, what) => framesFlow(() => watcher.binary.length, what);
const h264Units = async (page) => accessUnits(await packets(page)).length;

test('a Chromium phone watches the running program over the "screen" channel', async () => {
  setRoot('#404040');
  const host = await startHost();
  const browser = await launchChromium();
  let watcher;
  try {
    const token = await tokenOf(host);
    // A phone on the WebSocket stream, to see it pause and come back.
    watcher = await admittedPhone(host, { device: 'Watcher' });
    watcher.send({ type: 'start_screen_share' });
    await wsFramesFlow(watcher, 'WebSocket frames before WebRTC');

    // Session 1: sign-in as external from loopback, offer, answer, candidates both ways.
    let mark = host.mark();
    const session1 = mark;
    const page = await phoneThroughProgram(browser, { url: URL, token });
    assert.equal((await pageMessages(page)).find((m) => m.type === 'auth_response').success, true);
    await host.waitFor('External connection - auto approving', { from: mark });
    mark = host.mark();
    await send(page, { type: 'start_webrtc' });
    const info = await channelOf(page);
    assert.deepEqual(
      [info.label, info.ordered, info.maxRetransmits, info.maxPacketLifeTime, info.protocol, info.negotiated],
      ['screen', false, null, null, '', false]);
    await host.waitFor('[H264] Keyframe requested', { from: mark });
    await host.waitFor('[WebRTC] Added ICE candidate', { from: mark });

    const got = await pageMessages(page);
    const kinds = got.map((m) => m.type).filter((t) => t.startsWith('webrtc_'));
    assert.equal(kinds[0], 'webrtc_offer');
    assert.ok(kinds.slice(1).length > 0 && kinds.slice(1).every((t) => t === 'webrtc_ice_candidate'), kinds.join());
    const offer = got.find((m) => m.type === 'webrtc_offer').sdp;
    assert.match(offer, /^m=application \d+ UDP\/DTLS\/SCTP webrtc-datachannel/m);
    assert.doesNotMatch(offer, /^m=(audio|video)/m);
    const desk = await page.evaluate(() => ({ raw: window.rawCandidates, errors: window.addErrors, sent: window.sentCandidates, answer: window.answerSdp }));
    assert.deepEqual(desk.errors, []);
    for (const c of desk.raw) {
      assert.match(c, /^\{"candidate":"candidate:[^"]+ typ host[^"]*","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null\}$/);
    }
    assert.ok(desk.raw.some((c) => / 10\.77\.0\.\d+ \d+ typ host/.test(c)), desk.raw.join('\n'));
    // The phone's own candidates carry its addresses, not mDNS names.
    assert.ok(desk.sent.length > 0);
    for (const c of desk.sent) assert.doesNotMatch(JSON.parse(c).candidate, /\.local /);
    const lines = texts(host, mark).filter((t) => /^\[WebRTC\] (Starting WebRTC|Capture region|Created offer|Offer created|Received answer|Setting answer|Set answer|Answer set|Capture started)/.test(t));
    assert.deepEqual(lines, [
      '[WebRTC] Starting WebRTC session...',
      '[WebRTC] Capture region reset to full screen',
      '[WebRTC] Created offer',
      '[WebRTC] Offer created',
      `[WebRTC] Received answer (length: ${Buffer.byteLength(desk.answer)})`,
      '[WebRTC] Setting answer...',
      '[WebRTC] Set answer',
      '[WebRTC] Answer set successfully, starting capture...',
      '[WebRTC] Capture started',
    ]);
    const opened = texts(host, mark).indexOf('[WebRTC] Data channel opened!');
    assert.ok(opened >= 0 && opened < texts(host, mark).indexOf('[H264] Keyframe requested'));
    // The phone's end of candidates, in both forms, is accepted.
    let added = host.linesMatching('[WebRTC] Added ICE candidate').length;
    await send(page, { type: 'webrtc_ice_candidate', candidate: '{"candidate":"","sdpMid":"0","sdpMLineIndex":0}' });
    await send(page, { type: 'webrtc_ice_candidate', candidate: '{"candidate":"candidate:"}' });
    await until(() => host.linesMatching('[WebRTC] Added ICE candidate').length === added + 2, { what: 'the end of candidates' });

    // H.264, the initial mode: quarter size, the first frame intra, the picture the screen's.
    // The loop's first picture is lost when the channel opens after it, and holds a change made
    // before its first poll: the board is put up once a frame has come.
    await host.waitFor('[WebRTC] Starting capture: 1920x1080', { from: mark });
    const wsFramesAtCapture = watcher.binary.length;
    await framesFlow(() => h264Units(page), 'the first H.264 frame');
    setBoard('#d04030', '#3050c0');
    let units;
    let h264;
    await until(async () => {
      units = accessUnits(await packets(page));
      if (units.length < 2) return false;
      h264 = decodeH264(units, path.join(outDir(), 'webrtc-road.h264'), scaled(4));
      return showsScreen(h264.samples, 24);
    }, { what: 'an H.264 frame that shows the board', intervalMs: 300 })
      .catch((e) => assert.fail(`${e.message}: H.264 samples ${JSON.stringify(h264?.samples.slice(0, 4))}`));
    assert.ok(nalTypes(units[0]).includes(5), `first frame is not intra: ${nalTypes(units[0])}`);
    assert.ok(texts(host, mark).includes('[H264] Forcing keyframe (Data Channel opened)'));
    assert.deepEqual([h264.width, h264.height, h264.frames], [480, 270, units.length]);

    // JPEG: the full screen is Large, half size.
    mark = host.mark();
    await send(page, { type: 'set_encoding_mode', mode: 'jpeg' });
    await host.waitFor('[WebRTC] Encoding mode set to: JPEG', { from: mark });
    let from = (await packets(page)).length;
    setBoard('#20b060', '#e0e040');
    const jpeg = await until(async () => {
      const list = (await packets(page, from)).filter((p) => p.data[0] === 0x00);
      if (list.length === 0) return null;
      const d = await decodeJpeg(page, list.at(-1).data, scaled(2));
      return showsScreen(d.samples, 20) ? { ...d, length: list.at(-1).data.length } : null;
    }, { what: 'a JPEG frame that shows the screen' });
    assert.deepEqual([jpeg.width, jpeg.height], [960, 540]);
    assert.ok(jpeg.length <= 64513);

    // stop_webrtc ends the loop and gives the WebSocket stream back.
    assert.equal(watcher.binary.length, wsFramesAtCapture, 'the WebSocket stream ran beside WebRTC');
    mark = host.mark();
    await send(page, { type: 'stop_webrtc' });
    await host.waitFor('[WebRTC] Stopping WebRTC session...', { from: mark });
    await host.waitFor('[WebRTC] Connection closed', { from: mark });
    await host.waitFor('[WebRTC] Capture loop ended', { from: mark, timeoutMs: 10000 });
    assertIceStates(host, session1);
    assert.ok(texts(host, session1).indexOf('[WebRTC] ICE connection state: Closed') < texts(host, session1).indexOf('[WebRTC] Connection closed'));
    await wsFramesFlow(watcher, 'WebSocket frames after stop_webrtc');
    await page.close();

    // Session 2, on a new socket: the region is reset, and after the channel opens the shared
    // encoder's first frame is intra again. Closing the socket while capturing ends the loop.
    mark = host.mark();
    const session2 = mark;
    const page2 = await phoneThroughProgram(browser, { url: URL, token });
    await send(page2, { type: 'set_capture_region', x: 0, y: 0, width: 100, height: 100 });
    await send(page2, { type: 'set_encoding_mode', mode: 'h264' });
    await send(page2, { type: 'start_webrtc' });
    await channelOf(page2);
    await host.waitFor('[WebRTC] Starting capture', { from: mark });
    const wsFramesAtCapture2 = watcher.binary.length;
    await framesFlow(() => h264Units(page2), 'H.264 frames of session 2');
    const units2 = accessUnits(await packets(page2));
    assert.ok(nalTypes(units2[0]).includes(5), `first frame of session 2 is not intra: ${nalTypes(units2[0])}`);
    assert.ok(texts(host, mark).includes('[WebRTC] Region: None (full screen)'));
    assert.ok(texts(host, mark).includes('[H264] Forcing keyframe (Data Channel opened)'));
    assert.equal(decodeH264(units2, path.join(outDir(), 'webrtc-road-2.h264')).width, 480);
    assert.equal(watcher.binary.length, wsFramesAtCapture2);

    // Small regions: a side whose quarter would be under the 16 pixels that the encoder takes is
    // sent at 16, and the picture shows the region's colour. The board keeps the screen changing
    // around the regions, which lie on its foreground squares.
    const fg = '#e03070';
    const board = animateBoard(fg, ['#2040a0', '#30a040']);
    try {
      const start = { line: host.mark(), packet: (await packets(page2)).length };
      for (const [x, y, width, height] of [[180, 60, 1, 1], [130, 10, 15, 40], [140, 20, 40, 40]]) {
        assert.ok(onBoardFg(x, y) && onBoardFg(x + width - 1, y + height - 1));
        await send(page2, { type: 'set_capture_region', x, y, width, height });
        await sleep(300); // frames cropped before the change may still be on their way
        const from = (await packets(page2)).length;
        // Three frames from one that carries the sequence parameters on.
        const units = await until(async () => {
          const list = accessUnits(await packets(page2, from));
          const first = list.findIndex((u) => nalTypes(u).includes(7));
          return first >= 0 && list.length >= first + 3 ? list.slice(first, first + 3) : null;
        }, { what: `H.264 frames of the ${width}x${height} region` });
        const name = `webrtc-road-${width}x${height}`;
        const pixels = Array.from({ length: 256 }, (_, i) => [i % 16, i >> 4]);
        const d = decodeH264(units, path.join(outDir(), `${name}.h264`), pixels);
        assert.deepEqual([d.width, d.height, d.frames], [16, 16, 3], name);
        assert.deepEqual(d.samples.filter((c) => !near(c, rgbOf(fg), 30)), [], `${name}: pixels not of the region's colour`);
      }
      // The encoder's lines follow its schedule (an intra frame at frame 0 of a size and every 15
      // frames after), not one per frame.
      const lines = texts(host, start.line);
      const frames = accessUnits(await packets(page2, start.packet)).length;
      const forced = lines.filter((t) => t.startsWith('[H264] Forcing keyframe at frame ')).length;
      assert.ok(forced <= frames / 15 + 3, `${forced} forcing lines for ${frames} frames`);
      assert.equal(lines.filter((t) => /Encode error/.test(t)).length, 0);
    } finally {
      board.stop();
    }

    mark = host.mark();
    await page2.evaluate(() => window.ws.close());
    await host.waitFor('Connection closed: 127.0.0.1', { from: mark });
    await host.waitFor('[WebRTC] Connection closed', { from: mark });
    await host.waitFor('[WebRTC] Capture loop ended', { from: mark, timeoutMs: 10000 });
    assertIceStates(host, session2);
    await wsFramesFlow(watcher, 'WebSocket frames after the socket closed');
  } finally {
    watcher?.close();
    await browser.close();
    await host.stop();
    await fs.promises.writeFile(path.join(outDir(), 'webrtc-road.log'), host.dump());
  }
  assert.equal(host.linesMatching('[WebRTC] Capture task error').length, 0);
  assert.equal(host.linesMatching('[WebRTC] Failed to').length, 0);
});

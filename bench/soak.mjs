// The soak: the real program with its window, one phone watching the screen over the WebSocket
// for SOAK_MINUTES while a second phone sends input at 60 events per second, then one phone
// watching over WebRTC for SOAK_MINUTES the same way (H.264 for the first half, JPEG for the
// second). The two paths never run together. It reports the program's resident memory at the
// start and end of each path (and its peak), the frames each phone received, and on the
// WebSocket path the frames missing from the H.264 stream the phone got. Run it through
// scripts/soak (see bench/README.md); it exits with status 1 when a WebSocket frame was lost.
import fs from 'node:fs';
import path from 'node:path';
import { startListening, until, sleep, outDir } from '../tests/e2e/lib/program.mjs';
import { connectPhone } from '../tests/e2e/lib/phone.mjs';
import { rssBytes } from '../tests/e2e/lib/crowd.mjs';
import { launchChromium } from '../tests/e2e/lib/phone_core.mjs';
import {
  startJourneyClient, programWindow, tokenOnScreen, H264FrameCounter, WebRtcView,
} from '../tests/e2e/lib/journey_phone.mjs';

const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const RATE = 60;
const say = (line) => process.stdout.write(`${line}\n`);
const mib = (kib) => (kib / 1024).toFixed(1);
const rssKiB = (pid) => rssBytes(pid) / 1024;

async function admitted(token, device) {
  const phone = await connectPhone({ from: 'loopback' });
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: device, is_external: true });
  const r = await phone.next('auth_response', { from });
  if (!r.success) throw new Error(`${device} was not admitted`);
  await phone.next('command_list', { from });
  return phone;
}

// Input at RATE events per second until `stop.done`: pointer moves over the application (each
// paints under the pointer), and once a second a click (which swaps its colour), a wheel notch
// and a typed letter.
async function sendInput(phone, rect, stop) {
  const start = performance.now();
  let n = 0;
  while (!stop.done) {
    const k = n % RATE;
    const x = rect.x + 20 + ((n * 7) % (rect.width - 40));
    const y = rect.y + 20 + ((Math.floor(n / 80) * 11) % (rect.height - 40));
    if (k === 0) phone.send({ type: 'input', action: 'mouse_click', x, y, button: 'left' });
    else if (k === 20) phone.send({ type: 'scroll', direction: 'down', amount: 3 });
    else if (k === 40) phone.send({ type: 'input', action: 'key_type', text: 'a' });
    else phone.send({ type: 'input', action: 'mouse_move', x, y });
    n++;
    const wait = start + (n * 1000) / RATE - performance.now();
    if (wait > 0) await sleep(wait);
  }
  stop.sent = n;
  stop.seconds = (performance.now() - start) / 1000;
}

// Runs `watch` for MINUTES while input flows, sampling the program's memory every 10 s.
async function soak(name, program, sender, rect, watch) {
  const pid = program.child.pid;
  const samples = [{ t: 0, rss: rssKiB(pid) }];
  const stop = { done: false };
  const input = sendInput(sender, rect, stop);
  const begin = Date.now();
  const end = begin + MINUTES * 60000;
  while (Date.now() < end) {
    await sleep(Math.min(10000, end - Date.now()));
    await watch.tick?.();
    samples.push({ t: (Date.now() - begin) / 1000, rss: rssKiB(pid) });
  }
  stop.done = true;
  await input;
  await sleep(1000);
  await watch.tick?.();
  samples.push({ t: (Date.now() - begin) / 1000, rss: rssKiB(pid) });
  const peak = Math.max(...samples.map((s) => s.rss));
  say(`${name}: ${MINUTES} min, ${stop.sent} input events (${(stop.sent / stop.seconds).toFixed(1)}/s)`);
  say(`${name}: RSS start ${mib(samples[0].rss)} MiB, end ${mib(samples.at(-1).rss)} MiB, peak ${mib(peak)} MiB`);
  say(`${name}: RSS samples (s:MiB) ${samples.map((s) => `${Math.round(s.t)}:${mib(s.rss)}`).join(' ')}`);
  return { samples, input: stop };
}

// The last "Frame N sent" counter of the program's log, from line `from` on.
const lastCount = (program, re, from) => {
  const found = program.lines.slice(from).filter((l) => re.test(l.text)).at(-1);
  return found ? Number(re.exec(found.text)[1]) : 0;
};

const program = await startListening();
let client;
let browser;
let failed = false;
try {
  const win = await until(() => programWindow(), { what: 'the program\'s window', timeoutMs: 30000 });
  const x = win.x + win.width + 650 <= 1920 ? win.x + win.width + 40 : 20;
  client = await startJourneyClient({ x, y: 200, width: 600, height: 600, paint: true });
  const { token } = await tokenOnScreen();
  const watcher = await admitted(token, 'Soak Watcher');
  const sender = await admitted(token, 'Soak Sender');
  say(`soak: ${MINUTES} min per path, input at ${RATE} events/s, program pid ${program.child.pid}`);

  // The WebSocket path: every binary message is one access unit; the counter follows frame_num.
  const counter = new H264FrameCounter();
  let bytes = 0;
  const drain = () => {
    for (const au of watcher.binary) {
      bytes += au.length;
      counter.push(au);
    }
    watcher.binary.length = 0;
  };
  const wsMark = program.mark();
  watcher.send({ type: 'start_screen_share' });
  await program.waitFor('Screen sharing started', { from: wsMark });
  await soak('websocket', program, sender, client.rect, { tick: drain });
  watcher.send({ type: 'stop_screen_share' });
  await sleep(500);
  drain();
  const sentRe = /^\[WS-H264\] Frame (\d+) sent, /;
  const logged = lastCount(program, sentRe, wsMark);
  say(`websocket: ${counter.frames} frames received (${counter.intra} intra, ${(bytes / 1048576).toFixed(1)} MiB), `
    + `${(counter.frames / (MINUTES * 60)).toFixed(1)} fps; program's last logged count ${logged}`);
  say(`websocket: ${counter.lost} frames missing from the stream${counter.gaps.length ? ` at ${JSON.stringify(counter.gaps.slice(0, 20))}` : ''}`);
  if (counter.lost > 0 || counter.frames < logged) failed = true;

  // The WebRTC path: the WebSocket stream pauses while the session runs.
  browser = await launchChromium();
  const rtcMark = program.mark();
  const view = await WebRtcView.open(browser, watcher, { keep: false });
  await until(async () => (await view.channel())?.open, { what: 'the "screen" channel open', timeoutMs: 30000 });
  await program.waitFor('[WebRTC] Starting capture: ', { from: rtcMark, timeoutMs: 30000 });
  let switched = false;
  const begin = Date.now();
  const rtc = await soak('webrtc', program, sender, client.rect, {
    tick: async () => {
      if (!switched && Date.now() - begin >= (MINUTES * 60000) / 2) {
        switched = true;
        watcher.send({ type: 'set_encoding_mode', mode: 'jpeg' });
      }
    },
  });
  const counts = await view.counts();
  const rtcSent = lastCount(program, /^\[WebRTC\] Frame (\d+) sent /, rtcMark);
  const stopMark = program.mark();
  watcher.send({ type: 'stop_webrtc' });
  await program.waitFor('[WebRTC] Capture loop ended', { from: stopMark, timeoutMs: 20000 });
  await view.close();
  await sleep(5000);
  const after = rssKiB(program.child.pid);
  say(`webrtc: ${counts.frames} frames received (${counts.whole + counts.fragments} H.264 packets, ${counts.jpeg} JPEG, `
    + `${(counts.bytes / 1048576).toFixed(1)} MiB), ${(counts.frames / (MINUTES * 60)).toFixed(1)} fps; program's last logged count ${rtcSent}`);
  say(`webrtc: RSS 5 s after stop_webrtc ${mib(after)} MiB (${rtc.samples.length} samples)`);
  if (counts.frames < rtcSent) failed = true;
  watcher.close();
  sender.close();
} finally {
  await browser?.close();
  await client?.stop();
  await program.stop();
  const log = path.join(outDir(), 'soak-program.log');
  fs.writeFileSync(log, `${program.dump()}\n`);
  say(`soak: the program's log is in ${log}`);
}
process.exit(failed ? 1 : 0);

// What every phone of the tests that watches the screen shares: headless Chromium as the phone's
// WebRTC end (the page that answers the desktop's offer and keeps what the "screen" channel
// brings, the relay of the desktop's candidates, a session started through an admitted phone),
// readers of what a phone receives (access units, NAL units, ffmpeg's decoding of H.264, JPEG
// decoded in the page), and the X display's own pixels to compare them with.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { chromium } from 'playwright-core';

// ---- headless Chromium -------------------------------------------------------------------

// `peer`: as the phone's WebRTC end, with raw host addresses instead of mDNS names, so that the
// pair forms on the namespace's addresses.
export function launchChromium({ peer = true } = {}) {
  const args = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  if (peer) {
    args.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      '--disable-features=WebRtcHideLocalIpsWithMdns');
  }
  return chromium.launch({ executablePath: '/usr/bin/chromium', args });
}

// Page side: the phone's peer connection, whose candidates (JSON text) go to
// window.phoneCandidate. Each data channel the desktop opens is described in window.channels;
// what they bring is counted in window.counts and, with `keep`, kept in window.received as
// {at, data}.
function phoneSide(keep) {
  window.received = [];
  window.channels = [];
  window.counts = { jpeg: 0, whole: 0, fragments: 0, frames: 0, bytes: 0 };
  const parts = new Map();
  window.pc = new RTCPeerConnection({ iceServers: [] });
  pc.onicecandidate = (e) => {
    if (e.candidate) window.phoneCandidate(JSON.stringify(e.candidate.toJSON()));
  };
  const count = (d) => {
    counts.bytes += d.length;
    if (d[0] === 0x00) {
      counts.jpeg++;
      counts.frames++;
    } else if (d[0] === 0x01) {
      counts.whole++;
      counts.frames++;
    } else if (d[0] === 0x02) {
      counts.fragments++;
      const id = (d[3] << 8) | d[4];
      const got = (parts.get(id) ?? 0) + 1;
      if (got === d[2]) {
        parts.delete(id);
        counts.frames++;
      } else {
        parts.set(id, got);
      }
    }
  };
  pc.ondatachannel = (e) => {
    const ch = e.channel;
    ch.binaryType = 'arraybuffer';
    const info = {
      label: ch.label, ordered: ch.ordered, maxRetransmits: ch.maxRetransmits,
      maxPacketLifeTime: ch.maxPacketLifeTime, protocol: ch.protocol, negotiated: ch.negotiated,
      open: false, closed: false,
    };
    window.channels.push(info);
    ch.onopen = () => { info.open = true; info.openedAt = performance.now(); };
    ch.onclose = () => { info.closed = true; };
    ch.onmessage = (m) => {
      const data = new Uint8Array(m.data);
      count(data);
      if (keep) window.received.push({ at: performance.now(), data });
    };
  };
}

// A phone page with phoneSide() in place. Without `url` it is a page of a secure origin served
// here (nothing goes out), so that WebCodecs is there too. Its ICE candidates go to `onCandidate`
// when given.
export async function openPhonePage(browser, { url = null, onCandidate = null, keep = true } = {}) {
  const page = await browser.newPage();
  if (url) {
    await page.goto(url);
  } else {
    await page.route('http://localhost/**', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>phone</title>' }));
    await page.goto('http://localhost/');
  }
  if (onCandidate) await page.exposeFunction('phoneCandidate', onCandidate);
  await page.evaluate(phoneSide, keep);
  return page;
}

// The page's answer SDP to the desktop's offer.
export function answerOffer(page, offer) {
  return page.evaluate(async (sdp) => {
    await pc.setRemoteDescription({ type: 'offer', sdp });
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    return a.sdp;
  }, offer);
}

// Hands the desktop's candidates to the page as they come, now and every 100 ms: `take()` gives
// those (JSON text) that came since it was last called. Resolves, once the first are handed over,
// with the function that stops it.
export async function relayCandidates(page, take) {
  const relay = async () => {
    for (const c of take()) {
      await page.evaluate((t) => pc.addIceCandidate(JSON.parse(t)).catch((e) => { window.addError = String(e); }), c)
        .catch(() => {});
    }
  };
  await relay();
  const timer = setInterval(relay, 100);
  return () => clearInterval(timer);
}

// Starts a WebRTC session through `phone` (an admitted Phone) with a Chromium page answering;
// resolves with {page, offer (its SDP), stop} once the answer has been sent. Candidates go both
// ways until stop().
export async function webrtcThroughPhone(browser, phone, { keep = true } = {}) {
  const page = await openPhonePage(browser, {
    keep, onCandidate: (c) => phone.send({ type: 'webrtc_ice_candidate', candidate: c }),
  });
  const from = phone.mark();
  const offer = await phone.request({ type: 'start_webrtc' }, 'webrtc_offer', { timeoutMs: 30000 });
  phone.send({ type: 'webrtc_answer', sdp: await answerOffer(page, offer.sdp) });
  let next = from;
  const stop = await relayCandidates(page, () => {
    const fresh = phone.messages.slice(next);
    next += fresh.length;
    return fresh.filter((m) => m.type === 'webrtc_ice_candidate').map((m) => m.candidate);
  });
  return { page, offer: offer.sdp, stop };
}

// Keeps, from now on, how the page's transports end: the DTLS and SCTP transports' states once
// the DTLS transport reads "closed", or the peer connection's state if it goes "failed" first
// (its ICE consent ran out: the desktop never said that it closed). "disconnected" is no end:
// on a loaded machine the answers to the consent checks can be late for a few seconds, and the
// connection comes back. The page's answer must be set.
export function watchTransports(page) {
  return page.evaluate(() => {
    const dtls = pc.sctp.transport;
    window.transportsEnded = new Promise((resolve) => {
      const check = () => {
        if (dtls.state === 'closed') resolve({ dtls: dtls.state, sctp: pc.sctp.state });
        else if (pc.connectionState === 'failed') resolve({ dtls: dtls.state, pc: pc.connectionState });
      };
      dtls.addEventListener('statechange', check);
      pc.addEventListener('connectionstatechange', check);
      check();
    });
  });
}
// What watchTransports saw, once the transports have ended.
export function transportsEnd(page) {
  return page.evaluate(() => window.transportsEnded);
}
export const TRANSPORTS_CLOSED = { dtls: 'closed', sctp: 'closed' };

// ---- what the phone receives -------------------------------------------------------------

// The packets the page has kept, from index `from` on, as {at, data} with data a byte array.
export async function packets(page, from = 0) {
  return page.evaluate((f) => window.received.slice(f).map((p) => ({ at: p.at, data: Array.from(p.data) })), from);
}

// Reassembles 0x01 and 0x02 packets into access units, in arrival order of their completion.
export function accessUnits(list) {
  const units = [];
  const partial = new Map();
  for (const { data } of list) {
    const kind = data[0];
    if (kind === 0x01) {
      units.push(Buffer.from(data.slice(1)));
    } else if (kind === 0x02) {
      const [index, count, hi, lo] = data.slice(1, 5);
      const id = (hi << 8) | lo;
      if (!partial.has(id)) partial.set(id, { count, parts: new Map() });
      const p = partial.get(id);
      p.parts.set(index, Buffer.from(data.slice(5)));
      if (p.parts.size === p.count) {
        const ordered = [];
        for (let i = 0; i < p.count; i++) ordered.push(p.parts.get(i));
        units.push(Buffer.concat(ordered));
        partial.delete(id);
      }
    }
  }
  return units;
}

// The NAL units of an Annex-B access unit, as byte arrays without their start codes.
export function nalUnits(au) {
  const starts = [];
  for (let i = 0; i + 2 < au.length; i++) {
    if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts.map((s, k) => {
    let e = k + 1 < starts.length ? starts[k + 1] - 3 : au.length;
    while (e > s && au[e - 1] === 0) e--; // the leading zero of a four-byte start code
    return au.subarray(s, e);
  });
}

// The NAL unit types of an Annex-B access unit.
export const nalTypes = (au) => nalUnits(au).filter((n) => n.length > 0).map((n) => n[0] & 0x1f);

// ffmpeg's view of an H.264 stream (written to `file`): its size, its frame count, the centre
// colour of its last frame, that frame's colour at each [x, y] of `points` and `pixel(x, y)`.
export function decodeH264(units, file, points = []) {
  fs.writeFileSync(file, Buffer.concat(units));
  const [w, h] = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries',
    'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split(',').map(Number);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-f', 'h264', '-i', file, '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
  const frames = raw.length / (w * h * 3);
  const last = raw.subarray((frames - 1) * w * h * 3);
  const at = ([x, y]) => { const o = (y * w + x) * 3; return [last[o], last[o + 1], last[o + 2]]; };
  return { width: w, height: h, frames, centre: at([w >> 1, h >> 1]), samples: points.map(at), pixel: (x, y) => at([x, y]) };
}

// Decodes the JPEG of a 0x00 packet in the page: its size, the colour at its centre and, for
// each [x, y] of `points`, the colour there.
export async function decodeJpeg(page, bytes, points = []) {
  return page.evaluate(async ([arr, pts]) => {
    const blob = new Blob([new Uint8Array(arr).slice(1)], { type: 'image/jpeg' });
    const bmp = await createImageBitmap(blob);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const at = ([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
    return { width: bmp.width, height: bmp.height, centre: at([bmp.width >> 1, bmp.height >> 1]), samples: pts.map(at) };
  }, [bytes, points]);
}

// ---- the screen --------------------------------------------------------------------------

// The pixels of the screen, or of one window ({id, x, y, width, height}: much quicker to grab),
// as RGB rows in `raw`; at([x, y]) is the colour at a point of the screen.
export function screenPixels(window = null) {
  let width, height, x = 0, y = 0;
  if (window) {
    ({ width, height, x, y } = window);
  } else {
    const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
    width = Number(/Width:\s+(\d+)/.exec(info)[1]);
    height = Number(/Height:\s+(\d+)/.exec(info)[1]);
  }
  const raw = execFileSync('import', ['-window', window ? String(window.id) : 'root', '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 << 20 });
  if (raw.length !== width * height * 3) throw new Error(`a grab of ${raw.length} bytes for ${width}x${height}`);
  const at = ([px, py]) => {
    const o = ((py - y) * width + (px - x)) * 3;
    return [raw[o], raw[o + 1], raw[o + 2]];
  };
  return { x, y, width, height, raw, at };
}

// The WebRTC screen session against headless Chromium as the phone: the "screen" channel, H.264
// and JPEG frame packets decoded by real decoders, and the end of the capture loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { patient } from './lib/patience.mjs';
import { outDir, until, sleep } from './lib/program.mjs';
import { Probe, connect } from './lib/webrtc_phone.mjs';
import { launchChromium, packets, accessUnits, nalTypes, decodeJpeg, decodeH264 } from './lib/phone_core.mjs';
import { animateRoot } from './lib/faults.mjs';

const setRoot = (hex) => execFileSync('xsetroot', ['-solid', hex]);
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (got, want, tol = 14) => got.every((v, i) => Math.abs(v - want[i]) <= tol);

test('a session streams H.264 and JPEG over the "screen" channel and ends its loop on close', async () => {
  setRoot('#3366cc');
  const probe = new Probe();
  const browser = await launchChromium();
  let link;
  try {
    link = await connect(browser, probe);
    const { page } = link;
    assert.match(link.offer, /^m=application \d+ UDP\/DTLS\/SCTP webrtc-datachannel/m);
    assert.doesNotMatch(link.offer, /^m=(audio|video)/m);
    for (const c of probe.json('candidate')) {
      const o = JSON.parse(c.candidate);
      assert.deepEqual(Object.keys(o), ['candidate', 'sdpMid', 'sdpMLineIndex', 'usernameFragment']);
      assert.match(o.candidate, /^candidate:/);
      assert.equal(o.sdpMid, '');
      assert.equal(o.sdpMLineIndex, 0);
      assert.equal(o.usernameFragment, null);
    }

    await page.waitForFunction(() => window.channels.length > 0 && window.channels[0].open, null, { timeout: patient(20000) });
    const info = await page.evaluate(() => window.channels[0]);
    assert.equal(info.label, 'screen');
    assert.equal(info.ordered, false);
    assert.equal(info.maxRetransmits, null);
    assert.equal(info.maxPacketLifeTime, null);
    assert.equal(info.protocol, '');
    assert.equal(info.negotiated, false);
    await probe.waitFor('[H264] Keyframe requested');
    const opened = probe.lines.findIndex((l) => l.text === '[WebRTC] Data channel opened!');
    const requested = probe.lines.findIndex((l) => l.text === '[H264] Keyframe requested');
    assert.ok(opened >= 0 && opened < requested);

    // H.264 (the initial mode): the first frame, then one per change of the screen. The loop's
    // first picture is lost when the channel opens after it: changes bring the next.
    const screen = animateRoot();
    try {
      await probe.waitFor('[WebRTC] Frame 1 sent', { timeoutMs: 20000 });
    } finally {
      await screen.stop();
    }
    const colours = ['#cc3333', '#33cc66', '#cccc33', '#9933cc'];
    for (const c of colours) {
      setRoot(c);
      await sleep(150);
    }
    let units;
    let decoded;
    await until(async () => {
      units = accessUnits(await packets(page));
      if (units.length < 3) return false;
      decoded = decodeH264(units, path.join(outDir(), 'webrtc-session.h264'));
      return near(decoded.centre, rgb(colours.at(-1)));
    }, { what: 'H.264 frames up to the last colour', intervalMs: 300 })
      .catch((e) => assert.fail(`${e.message}: H.264 centre ${decoded?.centre}`));
    assert.ok(nalTypes(units[0]).includes(5), `first frame is not intra: ${nalTypes(units[0])}`);
    assert.equal(decoded.width, 480);
    assert.equal(decoded.height, 270);
    assert.equal(decoded.frames, units.length);

    // JPEG: the whole screen is Large (half size).
    assert.equal((await probe.call({ mode: 'jpeg' })).ok, true);
    let from = (await packets(page)).length;
    setRoot('#20a0e0');
    const jpeg = await until(async () => (await packets(page, from)).find((p) => p.data[0] === 0x00), { what: 'a JPEG frame' });
    const picture = await decodeJpeg(page, jpeg.data);
    assert.deepEqual([picture.width, picture.height], [960, 540]);
    assert.ok(near(picture.centre, rgb('#20a0e0')), `JPEG centre ${picture.centre}`);
    assert.ok(jpeg.data.length <= 64513);

    // A region of 400 x 300 is XSmall: full size.
    assert.equal((await probe.call({ region: [100, 100, 400, 300] })).ok, true);
    from = (await packets(page)).length;
    setRoot('#e06020');
    const small = await until(async () => {
      for (const p of await packets(page, from)) {
        if (p.data[0] !== 0x00) continue;
        const d = await decodeJpeg(page, p.data);
        if (d.width === 400) return d;
      }
      return null;
    }, { what: 'a JPEG frame of the region' });
    assert.equal(small.height, 300);
    assert.ok(near(small.centre, rgb('#e06020')), `region centre ${small.centre}`);

    // close_session ends the capture loop.
    const mark = probe.mark();
    const closed = await probe.call({ close: true });
    assert.equal(closed.ok, true);
    await probe.waitFor('[WebRTC] Connection closed', { from: mark });
    await probe.waitFor('[WebRTC] Capture loop ended', { from: mark, timeoutMs: 10000 });
    assert.equal((await probe.call({ close: true })).ok, true);
    assert.equal(probe.linesMatching('[WebRTC] Connection closed').length, 1);
  } finally {
    link?.stop();
    await browser.close();
    await probe.stop();
  }
  assert.equal(probe.linesMatching('[WebRTC] Capture task error').length, 0);
  await fs.promises.writeFile(path.join(outDir(), 'webrtc-session.log'), probe.dump());
});

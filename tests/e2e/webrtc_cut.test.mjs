// A phone whose connection closes while its start_webrtc waits for the WebSocket stream to let go
// of the display, the close coming from the program's writer: the phone stops reading until a
// frame write waits, asks for a session and then resets its connection, so that the waiting
// write fails. The session made after the close is closed at once and the WebSocket stream
// resumes for the other phones.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startHost, until, PORT } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { animateRoot } from './lib/faults.mjs';

// Small TCP buffers for the sockets of this file's network namespace: a phone that stops reading
// fills them with a few frames, where the defaults would hold megabytes.
const BUFFERS = '4096 8192 8192';

let host;
before(async () => {
  assert.equal(process.env.QUILLON_SANDBOX_INSIDE, '1', 'the buffers are set in the sandbox\'s namespace only');
  for (const name of ['tcp_rmem', 'tcp_wmem']) fs.writeFileSync(`/proc/sys/net/ipv4/${name}`, BUFFERS);
  host = await startHost();
});
after(async () => {
  await host.stop();
});

// The bytes that the program's socket to `phone` holds and the phone has not taken (tx_queue of
// /proc/net/tcp).
function unsentTo(phone) {
  const port = (p) => `:${p.toString(16).toUpperCase().padStart(4, '0')}`;
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const [, local, remote, , queues] = line.trim().split(/\s+/);
    if (local?.endsWith(port(PORT)) && remote.endsWith(port(phone.ws._socket.localPort))) {
      return parseInt(queues.split(':')[0], 16);
    }
  }
  return 0;
}

test('a start_webrtc overtaken by the writer\'s close: its session is closed and the others get frames again', async (t) => {
  const screen = animateRoot();
  try {
    const other = await admittedPhone(host, { device: 'Other Phone' });
    other.send({ type: 'start_screen_share' });
    const cut = await admittedPhone(host, { device: 'Cut Phone' });
    cut.send({ type: 'start_screen_share' });
    await until(() => cut.binary.length >= 3 && other.binary.length >= 3, { what: 'frames for both phones' });

    // The write waits once what the program holds for the phone stands still while the other
    // phone gets frames that this one is due too.
    cut.ws._socket.pause();
    let unsent = -1;
    let otherFrames = 0;
    await until(() => {
      const now = unsentTo(cut);
      if (now !== unsent) [unsent, otherFrames] = [now, other.binary.length];
      return unsent > 0 && other.binary.length >= otherFrames + 3;
    }, { intervalMs: 20, what: 'a frame write to the paused phone that waits' });

    const mark = host.mark();
    cut.send({ type: 'start_webrtc' });
    await host.waitFor('[WebRTC] Starting WebRTC session...', { from: mark });
    cut.ws._socket.resetAndDestroy();
    await host.waitFor('Connection closed: 127.0.0.1:', { from: mark });

    // The stream takes the display again, and the other phone's frames come.
    await host.waitFor('Capturer dimensions: ', { from: mark });
    const frames = other.binary.length;
    await until(() => other.binary.length >= frames + 3, { what: 'frames for the other phone after the close' });
    await host.waitFor('[WebRTC] Connection closed', { from: mark });

    const lines = host.lines.slice(mark).map((l) => l.text);
    const closedAt = lines.findIndex((l) => l.startsWith('Connection closed: '));
    const regionAt = lines.indexOf('[WebRTC] Capture region reset to full screen');
    if (regionAt < 0 || closedAt < regionAt) {
      // Closed during the pause: the session came to a closed connection, which asks no offer.
      assert.equal(lines.filter((l) => l === '[WebRTC] Offer created').length, 0);
    } else {
      t.diagnostic('the close came only after the pause: the session may have been made before it');
    }
    other.close();
  } finally {
    await screen.stop();
  }
});

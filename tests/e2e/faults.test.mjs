// Faults of the running program, each with what must survive it: a phone's socket cut while it
// watches, the primary display changing size while it is captured, a terminal's shell killed,
// the tunnel client killed, and jobs that never end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startHost, outDir, until, sleep } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { launchChromium, webrtcThroughPhone } from './lib/phone_core.mjs';
import { animateRoot, childPids, commandOf, cpuSeconds, descendants, reaped } from './lib/faults.mjs';

const SOURCE = process.env.QUILLON_SOURCE_DIR;
let host;
let stand;

before(async () => {
  // The tunnel client's stand-in, first on the PATH.
  stand = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'standin-'));
  fs.symlinkSync(path.join(SOURCE, 'tests/support/cloudflared'), path.join(stand, 'cloudflared'));
  const stderrFile = path.join(stand, 'stderr.txt');
  fs.writeFileSync(stderrFile, 'INF |  https://fault-test-1.trycloudflare.com  |\n');
  host = await startHost({
    env: { PATH: `${stand}:${process.env.PATH}`, CLOUDFLARED_STDERR_FILE: stderrFile, CLOUDFLARED_STAY: '1' },
  });
});

after(async () => {
  // Whatever the tests left running under the program ends with it.
  for (const pid of descendants(host.child.pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await host.stop();
});

// The access unit's size as ffprobe reads it from the frames from its first keyframe on.
function streamSize(frames, name) {
  const file = path.join(outDir(), `${name}.h264`);
  fs.writeFileSync(file, Buffer.concat(frames));
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries',
    'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return out.trim().split(',').map(Number);
}

function setMode(mode) {
  execFileSync('xrandr', ['--output', 'screen', '--mode', mode]);
}

test('a phone whose socket is cut mid-stream is closed, and the next phone is served', async () => {
  const screen = animateRoot();
  try {
    const first = await admittedPhone(host, { device: 'Cut Phone' });
    first.send({ type: 'start_screen_share' });
    await until(() => first.binary.length >= 3, { what: 'frames before the cut' });
    const mark = host.mark();
    first.ws._socket.destroy(); // no close frame: the socket just goes
    await host.waitFor('Connection closed: 127.0.0.1:', { from: mark });
    await host.waitEvent('device_disconnected', { from: mark });
    assert.deepEqual(await host.invoke('get_connection_status'), { connected: false, device: null });

    const second = await admittedPhone(host, { device: 'Next Phone' });
    const frames = second.binary.length;
    second.send({ type: 'start_screen_share' });
    await until(() => second.binary.length >= frames + 3, { what: 'frames for the next phone' });
    assert.equal((await host.invoke('get_connection_status')).device, 'Next Phone');
    second.close();
  } finally {
    await screen.stop();
  }
});

test('a WebRTC phone whose socket is cut leaves no capture loop running', async () => {
  const browser = await launchChromium();
  // The loop's first picture is lost when the channel opens after it: changes bring the next.
  const screen = animateRoot();
  let link;
  try {
    const phone = await admittedPhone(host, { device: 'WebRTC Cut' });
    const mark = host.mark();
    link = await webrtcThroughPhone(browser, phone);
    await host.waitFor('[WebRTC] Starting capture: 1920x1080', { from: mark, timeoutMs: 30000 });
    await host.waitFor('[WebRTC] Frame 1 sent', { from: mark, timeoutMs: 30000 });
    const cut = host.mark();
    phone.ws._socket.destroy();
    await host.waitFor('Connection closed: ', { from: cut });
    await host.waitFor('[WebRTC] Capture loop ended', { from: cut, timeoutMs: 10000 });
    // The WebSocket stream takes the display back.
    await host.waitFor('Capturer dimensions: 1920x1080', { from: cut, timeoutMs: 15000 });
    const ended = host.mark();
    await sleep(1500);
    assert.deepEqual(host.linesMatching(/^\[WebRTC\] (Frame \d+ sent|WouldBlock)/).filter((l) => host.lines.indexOf(l) >= ended), []);
  } finally {
    await screen.stop();
    link?.stop();
    await browser.close();
  }
});

test('the display changes size while streaming: the capture session ends and starts again at the new size', async () => {
  execFileSync('xrandr', ['--newmode', '1280x720', '74.48', '1280', '1336', '1472', '1664', '720', '721', '724', '746', '-hsync', '+vsync']);
  execFileSync('xrandr', ['--addmode', 'screen', '1280x720']);
  const screen = animateRoot();
  const phone = await admittedPhone(host, { device: 'Resize Phone' });
  try {
    phone.send({ type: 'start_screen_share' });
    await until(() => phone.binary.length >= 3, { what: 'frames at 1920x1080' });
    const mark = host.mark();
    setMode('1280x720');
    await host.waitFor(/^Capture error: /, { from: mark, stream: 'stderr', timeoutMs: 10000 });
    await host.waitFor('[WS] Capturer released, waiting for system cleanup...', { from: mark });
    await host.waitFor('[WS] Ready for restart', { from: mark, timeoutMs: 10000 });
    await host.waitFor('Capturer dimensions: 1280x720', { from: mark, timeoutMs: 10000 });
    await host.waitFor('[WS-H264] Encoder created: 1280x720', { from: mark });
    // The phone stays subscribed across sessions and gets the new size from its first keyframe.
    const at = phone.binary.length;
    await host.waitFor('Screen capture ready: 1280x720', { from: mark });
    await until(() => phone.binary.length >= at + 20, { what: 'frames at the new size', timeoutMs: 20000 });
    assert.deepEqual(streamSize(phone.binary.slice(at), 'resized'), [1280, 720]);
  } finally {
    setMode('1920x1080');
    await screen.stop();
    phone.close();
  }
  // Back at full size the stream starts over again.
  await host.waitFor('Capturer dimensions: 1920x1080', { from: host.mark(), timeoutMs: 15000 }).catch(() => {});
});

test('the display changes size under a WebRTC capture loop: the loop ends with its line', async () => {
  const browser = await launchChromium();
  let link;
  const phone = await admittedPhone(host, { device: 'WebRTC Resize' });
  try {
    const mark = host.mark();
    link = await webrtcThroughPhone(browser, phone);
    await host.waitFor('[WebRTC] Starting capture: ', { from: mark, timeoutMs: 30000 });
    const change = host.mark();
    setMode('1280x720');
    await host.waitFor(/^\[WebRTC\] Capture error: /, { from: change, stream: 'stderr', timeoutMs: 10000 });
    await host.waitFor('[WebRTC] Capture loop ended', { from: change });
    // The connection goes on and can stop the session, which gives the display back.
    const stop = host.mark();
    phone.send({ type: 'stop_webrtc' });
    await host.waitFor(/^Capturer dimensions: /, { from: stop, timeoutMs: 15000 });
    assert.deepEqual((await phone.request({ type: 'get_messages_chats' }, 'messages_chats')).chats, []);
  } finally {
    setMode('1920x1080');
    link?.stop();
    await browser.close();
    phone.close();
  }
});

test("a terminal whose shell is killed: the connection goes on and a new terminal works", async () => {
  const phone = await admittedPhone(host, { device: 'PTY Phone' });
  try {
    const before = new Set(childPids(host.child.pid));
    phone.send({ type: 'pty_start' });
    const shell = await until(() => childPids(host.child.pid).find((p) => !before.has(p) && commandOf(p) === 'zsh'), { what: 'the zsh child' });
    await sleep(300);
    const mark = host.mark();
    process.kill(shell, 'SIGKILL');
    await until(() => reaped(shell), { what: 'the killed shell to be reaped' });
    // The end of the shell is the end of its output, not a read error.
    await sleep(200);
    assert.deepEqual(host.lines.slice(mark).filter((l) => l.text.startsWith('PTY read error')), []);
    // No busy waiting on the ended output, and the connection still answers.
    const cpu0 = cpuSeconds(host.child.pid);
    await sleep(1500);
    assert.ok(cpuSeconds(host.child.pid) - cpu0 < 1.0, 'the program idles after the shell ended');
    assert.deepEqual((await phone.request({ type: 'get_messages_chats' }, 'messages_chats')).chats, []);
    phone.send({ type: 'pty_input', input: 'echo lost\n' });

    phone.send({ type: 'pty_start' });
    await sleep(300);
    const from = phone.mark();
    phone.send({ type: 'pty_input', input: 'echo $((6*7))\n' });
    await phone.next((m) => m.type === 'pty_output' && m.output.includes('42'), { from, timeoutMs: 10000 });
  } finally {
    phone.close();
  }
});

test('the tunnel client killed: its fields stay until stop_tunnel, and a new tunnel starts', async () => {
  const mark = host.mark();
  assert.equal(await host.invoke('start_tunnel'), null);
  const info = await host.waitEvent('tunnel_started', { from: mark });
  assert.equal(info.url, 'https://fault-test-1.trycloudflare.com');
  // The stand-in prints its address before it becomes the process that stays.
  const tunnel = await until(() => childPids(host.child.pid).find((p) => commandOf(p) === 'sleep'), { what: 'the stand-in running as a child of the program' });
  process.kill(tunnel, 'SIGKILL');
  await until(() => reaped(tunnel), { what: 'the killed tunnel client to be reaped' });
  // Nothing clears the tunnel's fields when the client ends by itself.
  await assert.rejects(host.invoke('start_tunnel'), /^Error: Tunnel is already running$/);
  assert.deepEqual(await host.invoke('get_tunnel_info'), info);
  const stop = host.mark();
  assert.equal(await host.invoke('stop_tunnel'), null);
  await host.waitFor('Tunnel stopped', { from: stop });
  assert.equal(await host.invoke('get_tunnel_info'), null);
  const again = host.mark();
  assert.equal(await host.invoke('start_tunnel'), null);
  await host.waitEvent('tunnel_started', { from: again });
  assert.equal(await host.invoke('stop_tunnel'), null);
  // The phone side never noticed.
  const phone = await admittedPhone(host);
  assert.deepEqual((await phone.request({ type: 'get_messages_chats' }, 'messages_chats')).chats, []);
  phone.close();
});

test('jobs that never end: the other requests are still answered', async () => {
  const busy = await admittedPhone(host, { device: 'Busy Phone' });
  const other = await admittedPhone(host, { device: 'Other Phone' });
  try {
    // More never-ending shell commands than there are processors: the blocking pool grows.
    for (let i = 0; i < 24; i++) busy.send({ type: 'shell_execute', command: 'sleep 1000' });
    await until(() => host.linesMatching('[Shell] Executing: sleep 1000').length >= 24, { what: 'the commands to start' });
    const listing = await busy.request({ type: 'list_directory', path: '/' }, 'directory_contents');
    assert.ok(listing.entries.length > 0);
    const quick = await busy.request({ type: 'shell_execute', command: 'echo still here' }, 'shell_execute_result');
    assert.equal(quick.output, 'still here\n');

    // A saved command that never ends holds its own connection only.
    const list = await busy.request({ type: 'add_command', name: 'forever', command: 'sleep 1000' }, 'command_list');
    busy.send({ type: 'execute', command_id: list.commands.at(-1).id });
    await sleep(300);
    const from = busy.mark();
    busy.send({ type: 'get_messages_chats' });
    assert.deepEqual((await other.request({ type: 'get_messages_chats' }, 'messages_chats')).chats, []);
    const shell = await other.request({ type: 'shell_execute', command: 'echo other' }, 'shell_execute_result');
    assert.equal(shell.output, 'other\n');
    await sleep(300);
    assert.deepEqual(busy.messages.slice(from), [], 'the busy connection waits for its saved command');
    // A new phone still gets in.
    const late = await admittedPhone(host, { device: 'Late Phone' });
    late.close();
  } finally {
    for (const pid of descendants(host.child.pid)) {
      if (commandOf(pid) === 'sleep' || commandOf(pid) === 'sh') {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    busy.close();
    other.close();
  }
});

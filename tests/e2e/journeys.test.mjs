// The whole road of a phone, against the real program with its window, under a window manager:
// admitted by a click on the window's Allow button, it watches the screen over the WebSocket and
// over WebRTC (H.264 and JPEG), works in an application of the test with the pointer, the wheel
// and the keyboard, lists and focuses its window, lists a directory, runs a shell command and a
// saved command, uses a terminal and leaves; then a second phone comes through the tunnel path.
// Each step checks what the phone gets and what the desktop shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startListening, until, PEER_IP } from './lib/program.mjs';
import { connectPhone } from './lib/phone.mjs';
import { launchChromium, accessUnits } from './lib/phone_core.mjs';
import {
  startJourneyClient, admitThroughAllow, tokenOnScreen, pageView, activeWindow, decodeH264, isIdr, rgbOf,
  near, WebRtcView, moveUntil, programWindow,
} from './lib/journey_phone.mjs';

const BLUE = '3366cc';
const ORANGE = 'cc6633';
const started = Date.now();
let program;
let client;
let phone;
let token;
let browser;
let savedCommand;

before(async () => {
  program = await startListening();
  await program.waitFor('Screen capture initialized: 1920x1080');
  // The application goes beside the program's window (the window manager centres that one).
  const win = await until(() => programWindow(), { what: 'the program\'s window', timeoutMs: 30000 });
  const x = win.x + win.width + 650 <= 1920 ? win.x + win.width + 40 : 20;
  client = await startJourneyClient({ x, y: 300, width: 600, height: 400, colour: BLUE, colour2: ORANGE, paint: true });
});

after(async () => {
  phone?.close();
  await browser?.close();
  await client?.stop();
  await program?.stop();
  process.stderr.write(`journey time: ${((Date.now() - started) / 1000).toFixed(1)} s\n`);
});

// The application's colour now (a left click swaps it).
const shownColour = () => client.linesMatching(/^colour /).at(-1)?.text.slice(7) ?? BLUE;

// Lines of the client from index `from` on.
const clientLines = (from, re) => client.lines.slice(from).map((l) => l.text).filter((t) => re.test(t));

test('a phone on the network is let in by a click on the window\'s Allow button', async () => {
  ({ token } = await tokenOnScreen());
  assert.equal(program.lines.filter((l) => l.text.includes(token)).length, 0);
  // The indicator pulses: it is looked for until it shows.
  await until(() => pageView().indicator === 'yellow', { what: 'the waiting indicator' });

  phone = await connectPhone({ from: 'peer' });
  const mark = program.mark();
  let from;
  const result = await admitThroughAllow(program, () => {
    from = phone.mark();
    phone.send({ type: 'auth', token, device_name: 'Journey Phone', is_external: false });
  });
  await program.waitFor('Auth request: device=Journey Phone, is_external=false, token_valid=true', { from: mark });
  assert.equal(result, 'Connection approval result: true');

  const auth = await phone.next('auth_response', { from });
  assert.deepEqual(auth, { type: 'auth_response', success: true, screen_info: { width: 1920, height: 1080 } });
  const list = await phone.next('command_list', { from });
  assert.deepEqual(list.commands.map((c) => [c.name, c.command]), [['ビルド', 'npm run build'], ['テスト', 'npm test']]);
  assert.match(program.dump(), new RegExp(`New connection from: ${PEER_IP.replaceAll('.', '\\.')}:\\d+`));
  // The dialog is gone and the status indicator has turned green.
  await until(() => {
    const view = pageView();
    return !view.allow && view.indicator === 'green';
  }, { what: 'the connected status without the dialog', timeoutMs: 10000 });
});

test('the phone lists the applications and brings the test\'s window to the front', async () => {
  assert.notEqual(activeWindow(), client.window, 'the click on Allow left the program\'s window in front');
  const { apps } = await phone.request({ type: 'get_running_apps' }, 'running_apps');
  const mine = apps.find((a) => a.name === 'journey_client');
  assert.deepEqual(mine, { name: 'journey_client', bundle_id: null, is_active: false, is_cli: false });

  const mark = client.mark();
  assert.deepEqual(await phone.request({ type: 'focus_app', app_name: 'journey_client' }, 'focus_result'),
    { type: 'focus_result', success: true });
  await client.waitFor('focus in', { from: mark });
  await until(() => activeWindow() === client.window, { what: 'the client as the active window' });
  const { info } = await phone.request({ type: 'get_window_info' }, 'window_info');
  assert.equal(info.app_name, 'journey_client');
  assert.equal(info.window_title, 'Journey Pad');
  assert.ok(info.width >= 600 && info.height >= 400, JSON.stringify(info));
  assert.ok(info.x <= client.rect.x && info.y <= client.rect.y, JSON.stringify(info));
  const again = await phone.request({ type: 'get_running_apps' }, 'running_apps');
  assert.equal(again.apps.find((a) => a.name === 'journey_client').is_active, true);
});

test('the phone\'s pointer, wheel and keys reach the application', async () => {
  const { x, y } = client.rect;
  let mark = client.mark();
  phone.send({ type: 'input', action: 'mouse_move', x: x + 50, y: y + 60 });
  await client.waitFor(`motion ${x + 50} ${y + 60}`, { from: mark });

  mark = client.mark();
  phone.send({ type: 'input', action: 'mouse_click', x: x + 300, y: y + 200, button: 'left' });
  await client.waitFor(`colour ${ORANGE}`, { from: mark });
  await client.waitFor(`release 1 ${x + 300} ${y + 200}`, { from: mark });
  assert.deepEqual(clientLines(mark, /^(press|release) /), [`press 1 ${x + 300} ${y + 200}`, `release 1 ${x + 300} ${y + 200}`]);

  // "up" 3 turns the wheel one notch towards the user (X button 5, as the wheel data -120 of
  // the original platform), "down" 7 two notches away from the user (button 4).
  mark = client.mark();
  const logMark = program.mark();
  phone.send({ type: 'scroll', direction: 'up', amount: 3 });
  phone.send({ type: 'scroll', direction: 'down', amount: 7 });
  await until(() => clientLines(mark, /^release [45] /).length === 3, { what: 'three wheel notches' });
  assert.deepEqual(clientLines(mark, /^press /).map((l) => l.split(' ')[1]), ['5', '4', '4']);
  await program.waitFor('[InputController] Scrolling vertical: -2 lines', { from: logMark });

  mark = client.mark();
  phone.send({ type: 'input', action: 'key_type', text: 'Hi there' });
  phone.send({ type: 'input', action: 'key_press', key: 'enter' });
  await client.waitFor('key release 0xff0d', { from: mark });
  const typed = clientLines(mark, /^key press 0x/).map((l) => parseInt(l.split(' ')[2], 16))
    .filter((k) => k >= 0x20 && k < 0x7f).map((k) => String.fromCharCode(k)).join('');
  assert.equal(typed, 'Hi there');

  mark = client.mark();
  const text = 'café ☕ "quoted"';
  phone.send({ type: 'type_text', text });
  const paste = await client.waitFor(/^paste /, { from: mark });
  assert.equal(Buffer.from(paste.slice(6), 'hex').toString('utf8'), text);
  await program.waitFor('TypeText result: true', { from: logMark });
});

test('the phone watches a region of the screen over the WebSocket and sees its click', async () => {
  const rect = client.rect;
  const mark = program.mark();
  phone.send({ type: 'set_capture_region', x: rect.x, y: rect.y, width: rect.width, height: rect.height });
  const first = phone.binary.length;
  phone.send({ type: 'start_screen_share' });
  await program.waitFor('Screen sharing started', { from: mark });
  const units = () => phone.binary.slice(first);
  // The first frame may be one cropped before the region arrived (the stream reads the region
  // once per frame); the rest are of the region. Decoding starts at an intra frame.
  const ofRegion = () => {
    const list = units().slice(1);
    return list.slice(list.findIndex(isIdr));
  };
  // The pointer paints along the top of the window; the frames follow, with an intra frame.
  await moveUntil(phone, rect, () => units().length >= 20 && units().slice(1).some(isIdr));
  for (const u of units()) assert.ok(u.subarray(0, 4).equals(Buffer.from([0, 0, 0, 1])) || u.subarray(0, 3).equals(Buffer.from([0, 0, 1])));
  await program.waitFor(/^\[WS-H264\] Frame 1 sent, 1 receivers, \d+ KB, \d+x\d+$/, { from: mark });
  const seen = decodeH264(ofRegion(), 'journey-ws-before');
  assert.deepEqual([seen.width, seen.height], [600, 400]);
  assert.ok(near(seen.at(300, 200), rgbOf(ORANGE)), `centre ${seen.at(300, 200)}`);

  // A click of the phone swaps the window's colour, and the phone sees it.
  const clicked = client.mark();
  phone.send({ type: 'input', action: 'mouse_click', x: rect.x + 300, y: rect.y + 200, button: 'left' });
  await client.waitFor(`colour ${BLUE}`, { from: clicked });
  // Frames captured before the repaint may still be on their way (in the program's queues and
  // the socket's buffers): a frame that comes after them shows the new colour.
  let checked = phone.binary.length;
  let centre = seen.at(300, 200);
  await moveUntil(phone, rect, () => {
    if (phone.binary.length < checked + 5) return false;
    checked = phone.binary.length;
    centre = decodeH264(ofRegion(), 'journey-ws-after').at(300, 200);
    return near(centre, rgbOf(BLUE));
  }).catch((e) => assert.fail(`${e.message}: centre ${centre}`));

  // A reply that the connection sends itself comes after every frame it sent before: once it is
  // here, the count of frames is final.
  const settled = () => phone.request({ type: 'set_encoding_mode', mode: 'h264' }, 'encoding_mode');
  const stopMark = program.mark();
  phone.send({ type: 'stop_screen_share' });
  await settled();
  const stopped = phone.binary.length;
  const moved = client.mark();
  await moveUntil(phone, rect, () => clientLines(moved, /^motion /).length >= 20);
  await settled();
  assert.equal(phone.binary.length, stopped, 'frames after stop_screen_share');
  phone.send({ type: 'reset_capture_region' });
  await program.waitFor('ResetCaptureRegion', { from: stopMark });
});

test('the phone watches over WebRTC in H.264, then in JPEG, and the WebSocket stream comes back', async () => {
  const rect = client.rect;
  const centre = { x: rect.x + 300, y: rect.y + 200 };
  browser = await launchChromium();
  const mark = program.mark();
  const view = await WebRtcView.open(browser, phone);
  try {
    assert.match(view.offer, /^m=application \d+ UDP\/DTLS\/SCTP webrtc-datachannel/m);
    await program.waitFor('[WebRTC] Capture started', { from: mark });
    await program.waitFor('[WS] Capturer released, waiting for system cleanup...', { from: mark });
    await until(async () => (await view.channel())?.open, { what: 'the "screen" channel open' });
    assert.deepEqual(await view.channel(), { label: 'screen', ordered: false, open: true, closed: false });
    await program.waitFor('[WebRTC] Starting capture: 1920x1080', { from: mark, timeoutMs: 20000 });

    // H.264, the program's initial mode: quarter size, the first frame an intra frame.
    await moveUntil(phone, rect, async () => (await view.counts()).frames >= 10);
    const units = accessUnits(await view.packets());
    assert.ok(isIdr(units[0]), 'the first frame after the channel opened is an intra frame');
    const h264 = decodeH264(units, 'journey-webrtc');
    assert.deepEqual([h264.width, h264.height], [480, 270]);
    assert.ok(near(h264.at(centre.x >> 2, centre.y >> 2), rgbOf(shownColour())), `colour ${h264.at(centre.x >> 2, centre.y >> 2)}`);
    await program.waitFor(/^\[WebRTC\] Frame 1 sent \(\d+ KB, \d+ packets, H264\)/, { from: mark });

    // JPEG: full screen is the large tier, half size.
    assert.equal((await phone.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode')).mode, 'jpeg');
    await moveUntil(phone, rect, async () => (await view.counts()).jpeg >= 3);
    const jpeg = await view.lastJpeg(centre.x >> 1, centre.y >> 1);
    assert.deepEqual([jpeg.width, jpeg.height], [960, 540]);
    assert.ok(near(jpeg.colour, rgbOf(shownColour())), `colour ${jpeg.colour}`);
    assert.equal((await phone.request({ type: 'set_encoding_mode', mode: 'h264' }, 'encoding_mode')).mode, 'h264');

    const stopMark = program.mark();
    phone.send({ type: 'stop_webrtc' });
    await program.waitFor('[WebRTC] Capture loop ended', { from: stopMark, timeoutMs: 10000 });
    // The phone learns it at once, not when its ICE consent runs out half a minute later.
    await until(async () => (await view.channel()).closed, { what: 'the channel closed on the phone', timeoutMs: 5000 });
    await program.waitFor('[WS-H264] Encoder created: 1920x1080', { from: stopMark, timeoutMs: 10000 });
  } finally {
    await view.close();
  }
  // The WebSocket stream serves the phone again.
  const first = phone.binary.length;
  const shareMark = program.mark();
  phone.send({ type: 'start_screen_share' });
  await program.waitFor('Screen sharing started', { from: shareMark });
  await moveUntil(phone, rect, () => phone.binary.length >= first + 3);
  phone.send({ type: 'stop_screen_share' });
});

test('the phone lists a directory, runs a shell command and a saved command', async () => {
  const dir = path.join(process.env.HOME, 'journey');
  fs.mkdirSync(path.join(dir, 'photos'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'hello');
  const listing = await phone.request({ type: 'list_directory', path: '~/journey' }, 'directory_contents');
  assert.deepEqual(listing, {
    type: 'directory_contents', path: '~/journey', entries: [
      { name: '..', path: process.env.HOME, is_directory: true, size: null },
      { name: 'photos', path: `${dir}/photos`, is_directory: true, size: null },
      { name: 'notes.txt', path: `${dir}/notes.txt`, is_directory: false, size: 5 },
    ],
  });

  const mark = program.mark();
  const shell = await phone.request({ type: 'shell_execute', command: 'echo made > ~/journey/made.txt && echo done' }, 'shell_execute_result');
  assert.deepEqual(shell, { type: 'shell_execute_result', output: 'done\n', success: true });
  assert.equal(fs.readFileSync(path.join(dir, 'made.txt'), 'utf8'), 'made\n');
  await program.waitFor('[Shell] Result (success=true): 5 chars', { from: mark });

  const list = await phone.request({ type: 'add_command', name: 'Count', command: 'n=$(ls ~/journey | wc -l); echo $n > ~/journey/count.txt; echo $n' }, 'command_list');
  assert.equal(list.commands.length, 3);
  savedCommand = list.commands[2];
  assert.deepEqual([savedCommand.name, savedCommand.icon], ['Count', null]);
  const run = await phone.request({ type: 'execute', command_id: savedCommand.id }, 'execute_result');
  assert.deepEqual(run, { type: 'execute_result', command_id: savedCommand.id, output: '3\n', success: true });
  assert.equal(fs.readFileSync(path.join(dir, 'count.txt'), 'utf8'), '3\n');
});

test('the phone opens a terminal and runs a command in it', async () => {
  const mark = program.mark();
  const from = phone.mark();
  phone.send({ type: 'pty_start' });
  await program.waitFor('[PTY] Session started with output streaming', { from: mark });
  const out = () => phone.messages.slice(from).filter((m) => m.type === 'pty_output' || m.type === 'pty_history').map((m) => m.output ?? m.history).join('');
  await until(() => out().length > 0, { what: 'the shell\'s prompt' });
  phone.send({ type: 'pty_input', input: 'echo journey-$((6*7)) > ~/journey/pty.txt; echo done-$((6*7))\r' });
  await until(() => out().includes('done-42'), { what: 'the command\'s output in the terminal', timeoutMs: 10000 });
  assert.equal(fs.readFileSync(path.join(process.env.HOME, 'journey', 'pty.txt'), 'utf8'), 'journey-42\n');
  const history = await phone.request({ type: 'pty_get_history' }, 'pty_history');
  assert.ok(history.history.includes('done-42'));
});

test('the phone leaves and the window shows that nobody is connected', async () => {
  const mark = program.mark();
  phone.close();
  await program.waitFor(new RegExp(`^Connection closed: ${PEER_IP.replaceAll('.', '\\.')}:\\d+$`), { from: mark });
  phone = null;
  await until(() => pageView().indicator === 'yellow', { what: 'the waiting indicator', timeoutMs: 10000 });
});

test('a second phone comes through the tunnel path and is admitted without a dialog', async () => {
  const mark = program.mark();
  const second = await connectPhone({ from: 'loopback' });
  try {
    const from = second.mark();
    second.send({ type: 'auth', token, device_name: 'Far Phone', is_external: true });
    const auth = await second.next('auth_response', { from });
    assert.equal(auth.success, true);
    const list = await second.next('command_list', { from });
    assert.deepEqual(list.commands.map((c) => c.id), [...list.commands.slice(0, 2).map((c) => c.id), savedCommand.id]);
    await program.waitFor('External connection - auto approving', { from: mark });
    // No dialog for this phone (the first phone's may have been asked for more than once).
    assert.deepEqual(program.lines.slice(mark).filter((l) => l.text.includes('Local connection - requesting user approval')), []);
    await until(() => {
      const view = pageView();
      return !view.allow && view.indicator === 'green';
    }, { what: 'the connected status without a dialog', timeoutMs: 10000 });
    const run = await second.request({ type: 'execute', command_id: savedCommand.id }, 'execute_result');
    assert.equal(run.success, true);
  } finally {
    second.close();
  }
  await program.waitFor(/^Connection closed: 127\.0\.0\.1:\d+$/, { from: mark });
  assert.equal(program.exited, null);
});

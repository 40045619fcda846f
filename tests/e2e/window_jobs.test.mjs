// A phone's window, application and keyboard requests against the running program on an X11
// desktop with a window manager, acting on X clients of the test that record what reaches them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, until, sleep } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { startXClient, pasteLine } from './lib/x_clients.mjs';

let host;
let phone;
const clients = [];
let aurora; // the first window of "aurora": 101 x 100 at (10, 30), without frame

before(async () => {
  host = await startHost();
  phone = await admittedPhone(host);
});
after(async () => {
  phone?.close();
  await Promise.all(clients.map((c) => c.stop()));
  await host?.stop();
});

async function start(name, title, opts) {
  const client = await startXClient(name, title, opts);
  clients.push(client);
  return client;
}

const windowInfo = async () => (await phone.request({ type: 'get_window_info' }, 'window_info')).info;
const runningApps = async () => (await phone.request({ type: 'get_running_apps' }, 'running_apps')).apps;

async function bringForward(name) {
  const r = await phone.request({ type: 'focus_app', app_name: name }, 'focus_result');
  assert.equal(r.success, true);
  await until(async () => (await windowInfo())?.app_name === name, { timeoutMs: 10000, what: `${name} in front` });
}

// The program's log lines from `mark` on that start with one of `prefixes`.
function linesFrom(mark, ...prefixes) {
  return host.lines
    .slice(mark)
    .map((l) => l.text)
    .filter((t) => prefixes.some((p) => t.startsWith(p)));
}

test('get_window_info with no active window gives info null', async () => {
  const mark = host.mark();
  const r = await phone.request({ type: 'get_window_info' }, 'window_info');
  assert.deepEqual(r, { type: 'window_info', info: null });
  await host.waitFor('WindowInfo: None', { from: mark });
  assert.deepEqual(linesFrom(mark, 'GetWindowInfo', 'WindowInfo'), ['GetWindowInfo requested', 'WindowInfo: None']);
});

test('running applications once each, the active one marked, is_cli for "Terminal" only; windows numbered', async () => {
  aurora = await start('aurora', 'Aurora one', { x: 10, y: 30, width: 101, height: 100, undecorated: true });
  await start('aurora', 'Aurora two');
  await start('Terminal', 'Term');
  await start('terminal', 'lower-case term');
  await start('MyTerminal', 'longer term');
  await start('borealis', 'Borealis');
  await start('untitled', ''); // no titled window: not an application of the list
  await until(async () => (await runningApps()).length === 5, { timeoutMs: 10000, what: 'five applications' });
  await bringForward('borealis');

  let mark = host.mark();
  const apps = await runningApps();
  const app = (name, active = false, cli = false) => ({ name, bundle_id: null, is_active: active, is_cli: cli });
  assert.deepEqual(apps, [app('aurora'), app('Terminal', false, true), app('terminal'), app('MyTerminal'), app('borealis', true)]);
  await host.waitFor('GetRunningApps result: 5 apps (including CLI tools)', { from: mark });
  assert.deepEqual(linesFrom(mark, 'GetRunningApps'), ['GetRunningApps requested', 'GetRunningApps result: 5 apps (including CLI tools)']);

  mark = host.mark();
  const windows = await phone.request({ type: 'get_app_windows', app_name: 'aurora' }, 'app_windows');
  assert.deepEqual(windows, {
    type: 'app_windows',
    app_name: 'aurora',
    windows: [
      { index: 1, title: 'Aurora one', is_minimized: false },
      { index: 2, title: 'Aurora two', is_minimized: false },
    ],
  });
  const none = await phone.request({ type: 'get_app_windows', app_name: "nobody's" }, 'app_windows');
  assert.deepEqual(none, { type: 'app_windows', app_name: "nobody's", windows: [] });
  await host.waitFor('GetAppWindows result: 0 windows', { from: mark });
  assert.deepEqual(linesFrom(mark, 'GetAppWindows'), [
    'GetAppWindows: aurora',
    'GetAppWindows result: 2 windows',
    "GetAppWindows: nobody's",
    'GetAppWindows result: 0 windows',
  ]);
});

test('focus_and_get_window brings the first window forward and reports it with its centre', async () => {
  let mark = host.mark();
  const r = await phone.request({ type: 'focus_and_get_window', app_name: 'AURORA' }, 'window_info');
  const expected = { app_name: 'aurora', window_title: 'Aurora one', x: 10, y: 30, width: 101, height: 100 };
  assert.deepEqual(r, { type: 'window_info', info: expected });
  await host.waitFor('WindowInfo: ', { from: mark });
  assert.deepEqual(linesFrom(mark, 'FocusAndGetWindow', '[SystemControl]', 'WindowInfo'), [
    'FocusAndGetWindow: AURORA',
    "[SystemControl] focus_and_get_window: Getting window info for 'AURORA'",
    "[SystemControl] Calling focus_app for 'AURORA'",
    "[SystemControl] App matched: 'aurora' == 'AURORA'. Window at (10, 30), clicking center (60, 80)",
    'WindowInfo: Some(AppWindowInfo { app_name: "aurora", window_title: "Aurora one", x: 10, y: 30, width: 101, height: 100 })',
  ]);
  assert.deepEqual(await windowInfo(), expected);

  // A name with no window: the front window stays and is reported as a mismatch.
  mark = host.mark();
  const other = await phone.request({ type: 'focus_and_get_window', app_name: 'nobody' }, 'window_info');
  assert.deepEqual(other.info, expected);
  await host.waitFor('[SystemControl] App mismatch', { from: mark });
  assert.deepEqual(linesFrom(mark, '[SystemControl] App'), ["[SystemControl] App mismatch: frontmost='aurora', target='nobody'. Skipping click."]);

  // focus_app_window focuses the application's first window; the index is not used.
  mark = host.mark();
  phone.send({ type: 'focus_app_window', app_name: 'borealis', window_index: 7 });
  await host.waitFor('FocusAppWindow result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'FocusAppWindow'), ['FocusAppWindow: borealis - window 7', 'FocusAppWindow result: true']);
  await until(async () => (await windowInfo())?.window_title === 'Borealis', { timeoutMs: 10000, what: 'Borealis in front' });
  // focus_app of a name without windows succeeds, changes nothing and prints nothing of its own.
  mark = host.mark();
  assert.deepEqual(await phone.request({ type: 'focus_app', app_name: 'nobody' }, 'focus_result'), { type: 'focus_result', success: true });
  await sleep(100);
  const printed = host.lines.slice(mark).map((l) => l.text).filter((t) => !t.startsWith('@@'));
  assert.deepEqual(printed, ['Received text message: {"type":"focus_app","app_name":"nobody"}']);
  assert.equal((await windowInfo()).window_title, 'Borealis');
});

test('maximise and resize change the geometry the client sees', async () => {
  await bringForward('aurora');
  let from = aurora.mark();
  let mark = host.mark();
  phone.send({ type: 'maximize_window' });
  await aurora.waitFor('configure 1920 1080', { from });
  await host.waitFor('MaximizeWindow result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'MaximizeWindow'), ['MaximizeWindow requested', 'MaximizeWindow result: true']);
  await until(async () => (await windowInfo()).width === 1920, { timeoutMs: 10000, what: 'maximised' });
  assert.deepEqual(await windowInfo(), { app_name: 'aurora', window_title: 'Aurora one', x: 0, y: 0, width: 1920, height: 1080 });

  from = aurora.mark();
  mark = host.mark();
  phone.send({ type: 'resize_window', width: 640, height: 480 });
  await aurora.waitFor('configure 640 480', { from });
  await host.waitFor('ResizeWindow result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'ResizeWindow'), ['ResizeWindow requested: 640x480', 'ResizeWindow result: true']);
  await until(async () => (await windowInfo()).width === 640, { timeoutMs: 10000, what: 'resized' });
  assert.deepEqual(await windowInfo(), { app_name: 'aurora', window_title: 'Aurora one', x: 0, y: 0, width: 640, height: 480 });

  // A negative size is passed on as it comes; what the window manager makes of it is its own.
  mark = host.mark();
  phone.send({ type: 'resize_window', width: -5, height: 300 });
  await host.waitFor('ResizeWindow result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'ResizeWindow'), ['ResizeWindow requested: -5x300', 'ResizeWindow result: true']);
});

test('close_window delivers Control+W to the focused client', async () => {
  await bringForward('aurora');
  const from = aurora.mark();
  const mark = host.mark();
  phone.send({ type: 'close_window' });
  const last = await aurora.waitFor('key release 0xffe3', { from });
  assert.deepEqual(aurora.lines.slice(from, last + 1).filter((l) => l.startsWith('key ')), [
    'key press 0xffe3',
    'key press 0x77',
    'key release 0x77',
    'key release 0xffe3',
  ]);
  await host.waitFor('CloseWindow result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'CloseWindow'), ['CloseWindow requested', 'CloseWindow result: true']);
});

test('type_text_and_enter pastes the whole text, then presses Return once; type_text presses none', async () => {
  await bringForward('aurora');
  const text = "it's \u2018single\u2019 \u201cdouble\u201d \"plain\" \\ $x\nline 2\r\n\ttab \u00e9 \u6f22\u5b57";
  let from = aurora.mark();
  let mark = host.mark();
  phone.send({ type: 'type_text_and_enter', text });
  const pasted = await aurora.waitFor(pasteLine(text), { from });
  const enter = await aurora.waitFor('key press 0xff0d', { from });
  assert.ok(pasted < enter, 'the paste comes before Return');
  await aurora.waitFor('key release 0xff0d', { from });
  await host.waitFor('TypeTextAndEnter result: true', { from: mark });
  assert.equal(
    linesFrom(mark, 'TypeTextAndEnter received: ')[0],
    "TypeTextAndEnter received: it's \u2018single\u2019 \u201cdouble\u201d \"plain\" \\ $x\\nline 2\\r\\n\\ttab \u00e9 \u6f22\u5b57",
  );
  assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), text);

  from = aurora.mark();
  mark = host.mark();
  phone.send({ type: 'type_text', text: 'second' });
  await aurora.waitFor(pasteLine('second'), { from });
  await host.waitFor('TypeText result: true', { from: mark });
  assert.deepEqual(linesFrom(mark, 'TypeText'), ['TypeText received: second', 'TypeText result: true']);
  assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), 'second');
  await sleep(400);
  assert.equal(aurora.lines.slice(from).filter((l) => l === 'key press 0xff0d').length, 0);
});

test('press_key presses the named keys; unknown names print false and press nothing', async () => {
  await bringForward('aurora');
  const mark = host.mark();
  let from = aurora.mark();
  phone.send({ type: 'press_key', key: 'ENTER' });
  await aurora.waitFor('key release 0xff0d', { from });
  from = aurora.mark();
  phone.send({ type: 'press_key', key: 'delete' });
  await aurora.waitFor('key release 0xff08', { from }); // Backspace
  from = aurora.mark();
  phone.send({ type: 'press_key', key: 'f1' });
  phone.send({ type: 'press_key', key: ' up' });
  await until(() => linesFrom(mark, 'PressKey result: false').length === 2, { timeoutMs: 10000, what: 'two false results' });
  phone.send({ type: 'press_key', key: 'Tab' });
  const last = await aurora.waitFor('key release 0xff09', { from });
  assert.deepEqual(aurora.lines.slice(from, last + 1), ['key press 0xff09', 'key release 0xff09']);
  await host.waitFor('PressKey received: Tab', { from: mark });
  await until(() => linesFrom(mark, 'PressKey result: true').length === 3, { timeoutMs: 10000, what: 'three true results' });
  assert.deepEqual(linesFrom(mark, 'PressKey received'), [
    'PressKey received: ENTER',
    'PressKey received: delete',
    'PressKey received: f1',
    'PressKey received:  up',
    'PressKey received: Tab',
  ]);
});

test('spotlight_search presses Super+S, then pastes the query, and prints nothing', async () => {
  await bringForward('aurora');
  const mark = host.mark();
  const from = aurora.mark();
  const query = 'it\u2019s a query';
  phone.send({ type: 'spotlight_search', query });
  const pasted = await aurora.waitFor(pasteLine(query), { from });
  assert.deepEqual(aurora.lines.slice(from, pasted).filter((l) => l.startsWith('key press')), [
    'key press 0xffeb',
    'key press 0x73',
    'key press 0xffe3',
    'key press 0x76',
  ]);
  await aurora.waitFor('key release 0xffe3', { from });
  await sleep(200);
  // Only the connection's line of the message itself: no arrival line, no result line.
  // The lines of bringForward's last look may trail its reply; what counts starts at the query.
  const received = `Received text message: ${JSON.stringify({ type: 'spotlight_search', query })}`;
  const printed = host.lines.slice(mark).map((l) => l.text).filter((t) => !t.startsWith('@@'));
  assert.deepEqual(printed.slice(printed.indexOf(received)), [received]);
});

test('quit_app ends exactly the processes of that name', async () => {
  const name = `qv${process.pid}`;
  const one = await start(name, 'one');
  const two = await start(name, 'two');
  const longer = await start(`${name}x`, 'three');
  const mark = host.mark();
  phone.send({ type: 'quit_app', app_name: name.slice(0, -1) });
  await host.waitFor('QuitApp result: false', { from: mark });
  phone.send({ type: 'quit_app', app_name: name });
  await host.waitFor('QuitApp result: true', { from: mark });
  await until(() => !one.alive && !two.alive, { timeoutMs: 10000, what: 'both ended' });
  await sleep(100);
  assert.ok(longer.alive);
  assert.ok(aurora.alive);
  assert.deepEqual(linesFrom(mark, 'QuitApp'), [
    `QuitApp: ${name.slice(0, -1)}`,
    'QuitApp result: false',
    `QuitApp: ${name}`,
    'QuitApp result: true',
  ]);
});

test('a client that sets no _NET_WM_PID is known by its process: listed once, found and focused by name', async () => {
  const name = 'plainxlib';
  await start(name, 'Plain window', { noPid: true });
  const listed = async () => (await runningApps()).filter((a) => a.name === name);
  await until(async () => (await listed()).length > 0, { timeoutMs: 10000, what: `${name} listed` });
  assert.equal((await listed()).length, 1);

  const windows = await phone.request({ type: 'get_app_windows', app_name: name }, 'app_windows');
  assert.deepEqual(windows.windows, [{ index: 1, title: 'Plain window', is_minimized: false }]);

  await bringForward('aurora');
  const r = await phone.request({ type: 'focus_and_get_window', app_name: name.toUpperCase() }, 'window_info');
  assert.equal(r.info?.app_name, name);
  assert.equal(r.info.window_title, 'Plain window');
  assert.deepEqual((await listed())[0], { name, bundle_id: null, is_active: true, is_cli: false });

  await bringForward('aurora');
  phone.send({ type: 'focus_app_window', app_name: name, window_index: 1 });
  await until(async () => (await windowInfo())?.window_title === 'Plain window', { timeoutMs: 10000, what: `${name} in front` });
  assert.equal((await windowInfo()).app_name, name);
});

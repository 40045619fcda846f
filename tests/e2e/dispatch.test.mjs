// An admitted phone's requests: saved commands, the capture region, the encoding mode, files,
// shell commands and the requests that answer empty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHost, sleep } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';

let host;
let phone;
before(async () => {
  host = await startHost();
  phone = await admittedPhone(host);
});
after(async () => {
  phone.close();
  await host.stop();
});

async function addCommand(name, command) {
  const list = await phone.request({ type: 'add_command', name, command }, 'command_list');
  return list.commands.at(-1);
}

test('saved commands: added last, run through sh with stdout then stderr', async () => {
  const before = phone.mark();
  const list = await phone.request({ type: 'add_command', name: 'ab', command: 'printf a; printf b >&2' }, 'command_list');
  assert.deepEqual(list.commands.slice(0, 2).map((c) => c.name), ['ビルド', 'テスト']);
  const added = list.commands.at(-1);
  assert.equal(added.icon, null);
  assert.match(added.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const r = await phone.request({ type: 'execute', command_id: added.id }, 'execute_result');
  assert.deepEqual(r, { type: 'execute_result', command_id: added.id, output: 'ab', success: true });
  const failing = await addCommand('fail', 'echo out; exit 1');
  const f = await phone.request({ type: 'execute', command_id: failing.id }, 'execute_result');
  assert.deepEqual([f.output, f.success], ['out\n', false]);
  const bad = await addCommand('bytes', "printf 'caf\\351'");
  assert.equal((await phone.request({ type: 'execute', command_id: bad.id }, 'execute_result')).output, 'caf\uFFFD');
  phone.send({ type: 'execute', command_id: 'no-such-id' });
  const r2 = await phone.request({ type: 'get_messages_chats' }, 'messages_chats');
  assert.equal(phone.messages.slice(before).filter((m) => m.type === 'execute_result').length, 3);
  assert.deepEqual(r2.chats, []);
});

test('capture region, viewport and encoding mode', async () => {
  const mark = host.mark();
  phone.send({ type: 'reset_capture_region' });
  phone.send({ type: 'set_viewport', viewport_x: 1, viewport_y: 2, viewport_width: 3, viewport_height: 4, quality_mode: 'high' });
  phone.send({ type: 'set_capture_region', x: 10, y: 20, width: -5, height: 0 });
  phone.send({ type: 'set_viewport', viewport_x: 1, viewport_y: 2, viewport_width: 3, viewport_height: 4, quality_mode: 'HIGH' });
  phone.send({ type: 'set_viewport', viewport_x: 5, viewport_y: 6, viewport_width: 7, viewport_height: 8, quality_mode: 'high' });
  const h = await phone.request({ type: 'set_encoding_mode', mode: 'H.264' }, 'encoding_mode');
  assert.equal(h.mode, 'h264');
  const j = await phone.request({ type: 'set_encoding_mode', mode: 'avc' }, 'encoding_mode');
  assert.equal(j.mode, 'jpeg');
  // The log lines come through another pipe than the reply and may trail it.
  await host.waitFor('[WebRTC] Encoding mode set to: JPEG', { from: mark });
  const lines = host.lines.slice(mark).map((l) => l.text).filter((t) => /^(Set|Reset|\[SetEnc|\[WebRTC\] Enc)/.test(t));
  assert.deepEqual(lines, [
    'ResetCaptureRegion',
    'SetCaptureRegion: -5x0 at (10, 20)',
    'SetViewport: 7x8 at (5, 6) [HIGH QUALITY]',
    '[SetEncodingMode] Requested: H.264',
    '[WebRTC] Encoding mode set to: H.264',
    '[SetEncodingMode] Requested: avc',
    '[WebRTC] Encoding mode set to: JPEG',
  ]);
});

test('directory listings: parent first, folders, then files by lower-cased name', async () => {
  const home = process.env.HOME;
  const dir = path.join(home, 'listing');
  fs.mkdirSync(path.join(dir, 'Zeta'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'alpha'));
  fs.mkdirSync(path.join(dir, '.git'));
  fs.writeFileSync(path.join(dir, 'b.txt'), 'bb');
  fs.writeFileSync(path.join(dir, 'A.txt'), 'a');
  fs.writeFileSync(path.join(dir, '.env'), 'x');
  fs.symlinkSync(path.join(dir, 'alpha'), path.join(dir, 'link'));
  const r = await phone.request({ type: 'list_directory', path: '~/listing' }, 'directory_contents');
  assert.equal(r.path, '~/listing');
  assert.deepEqual(r.entries.map((e) => [e.name, e.is_directory, e.size]), [
    ['..', true, null],
    ['alpha', true, null],
    ['Zeta', true, null],
    ['A.txt', false, 1],
    ['b.txt', false, 2],
    ['link', false, fs.lstatSync(path.join(dir, 'link')).size],
  ]);
  assert.equal(r.entries[0].path, home);
  assert.equal(r.entries[1].path, `${dir}/alpha`);

  for (const p of ['', '~']) {
    const h = await phone.request({ type: 'list_directory', path: p }, 'directory_contents');
    assert.equal(h.path, p);
    assert.deepEqual(h.entries[0], { name: '..', path: path.dirname(home), is_directory: true, size: null });
    assert.ok(h.entries.some((e) => e.name === 'listing'));
  }
  const root = await phone.request({ type: 'list_directory', path: '/' }, 'directory_contents');
  assert.ok(!root.entries.some((e) => e.name === '..'));
  const mark = host.mark();
  const missing = await phone.request({ type: 'list_directory', path: `${dir}/nope/` }, 'directory_contents');
  assert.deepEqual(missing.entries, [{ name: '..', path: dir, is_directory: true, size: null }]);
  await host.waitFor(`Failed to read directory ${dir}/nope/: `, { from: mark, stream: 'stderr' });
});

test('concurrent replies each arrive whole, in the order their jobs end', async () => {
  const from = phone.mark();
  phone.send({ type: 'shell_execute', command: 'sleep 1; echo slow' });
  phone.send({ type: 'list_directory', path: '/' });
  phone.send({ type: 'shell_execute', command: 'echo fast' });
  const slow = await phone.next((m) => m.type === 'shell_execute_result' && m.output === 'slow\n', { from });
  const got = phone.messages.slice(from).map((m) => m.type);
  assert.equal(got.at(-1), 'shell_execute_result');
  assert.ok(got.indexOf('directory_contents') < got.lastIndexOf('shell_execute_result'));
  assert.ok(slow);
});

test('shell commands: output forms, exit codes, large output, empty input', async () => {
  const cases = [
    ['printf x', 'x', true],
    ['echo x; echo y >&2', 'x\n\ny\n', true],
    ['echo err >&2', 'err\n', true],
    ['true', '', true],
    ['echo no; exit 1', 'no\n', false],
    ['cat; echo done', 'done\n', true],
  ];
  for (const [command, output, success] of cases) {
    const mark = host.mark();
    const r = await phone.request({ type: 'shell_execute', command }, 'shell_execute_result');
    assert.deepEqual([r.output, r.success], [output, success], command);
    await host.waitFor(`[Shell] Result (success=${success}): ${Buffer.byteLength(output)} chars`, { from: mark });
  }
  // Each stream is kept up to 1 MiB; the rest is read to its end and dropped.
  const big = await phone.request({ type: 'shell_execute', command: 'head -c 10000000 /dev/zero | tr "\\0" a; head -c 10000000 /dev/zero | tr "\\0" b >&2' }, 'shell_execute_result', { timeoutMs: 60000 });
  const MiB = 1 << 20;
  assert.equal(big.output, `${'a'.repeat(MiB)}\n${'b'.repeat(MiB)}\n[output cut: only the first 1 MiB of each stream is kept]`);
});

test('the tab, terminal-content and chat requests answer empty', async () => {
  const mark = host.mark();
  assert.deepEqual((await phone.request({ type: 'get_browser_tabs', app_name: 'Firefox' }, 'browser_tabs')).tabs, []);
  assert.equal((await phone.request({ type: 'activate_tab', app_name: 'Firefox', tab_index: 3 }, 'activate_tab_result')).success, false);
  assert.deepEqual((await phone.request({ type: 'get_terminal_tabs', app_name: 'Terminal' }, 'terminal_tabs')).tabs, []);
  phone.send({ type: 'activate_terminal_tab', app_name: 'T', window_index: 1, tab_index: 2 });
  phone.send({ type: 'open_messages_chat', chat_id: 'c1' });
  for (const [name, method] of [
    ['Terminal', 'Using Terminal.app method'],
    ['Warp Terminal', 'Using Warp method'],
    ['iTerm2', 'Using iTerm2 method'],
    ['Code Editor', 'Using Cursor/VSCode method'],
    ['Electron Shell', 'Using Cursor/VSCode method'],
    ['Notes', 'Using generic accessibility method for: Notes'],
  ]) {
    const m = host.mark();
    const r = await phone.request({ type: 'get_terminal_content', app_name: name }, 'terminal_content');
    assert.deepEqual(r, { type: 'terminal_content', content: '', app_name: name });
    await host.waitFor(`[get_terminal_content_for_app] ${method}`, { from: m });
    await host.waitFor('[GetTerminalContent] Got 0 chars', { from: m });
  }
  await host.waitFor('ActivateTerminalTab result: false', { from: mark });
  const text = host.lines.slice(mark).map((l) => l.text);
  for (const line of ['GetBrowserTabs: Firefox', 'GetBrowserTabs result: 0 tabs', '[ActivateTab] Start: Firefox tab 3',
    'GetTerminalTabs for: Terminal', 'ActivateTerminalTab: T - win 1 tab 2', 'OpenMessagesChat: c1',
    '[GetTerminalContent] Requested for app: Notes', '[GetTerminalContent] Got 0 chars']) {
    assert.ok(text.includes(line), line);
  }
  assert.ok(text.some((t) => /^\[ActivateTab\] Done in [0-9.]+(s|ms|µs|ns), success: false$/.test(t)));
  await sleep(100);
  assert.ok(!phone.messages.some((m) => m.type === 'activate_terminal_tab'));
});

test('kinds that only the program sends are ignored', async () => {
  const from = phone.mark();
  phone.send({ type: 'pty_output', output: 'x' });
  phone.send({ type: 'auth_response', success: true });
  phone.send({ type: 'mouse_position', x: 1, y: 2 });
  await phone.request({ type: 'get_messages_chats' }, 'messages_chats');
  assert.deepEqual(phone.messages.slice(from).map((m) => m.type), ['messages_chats']);
});

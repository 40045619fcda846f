// The program as scripts/run starts it on a machine without a display or sound device
// (scripts/launch): it says where the window is, the README's phone example, run as a user
// would with the address and token read from the window, is let in by a click on Allow and does
// what the README says, and the terminal holds only the program's and the launcher's own lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { BIN, Program } from './lib/program.mjs';
import { allowOnScreen, tokenOnScreen } from './lib/journey_phone.mjs';

const SOURCE = process.env.QUILLON_SOURCE_DIR;
let launcher;
let display;
let example;

// The README's Node example, in a folder of its own whose node_modules holds the test clients'
// ws, as a user's folder after "npm install ws".
function writeExample() {
  const readme = fs.readFileSync(path.join(SOURCE, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Connecting a phone'));
  const code = /```js\n([\s\S]*?)```/.exec(section)?.[1];
  assert.ok(code, 'a js block under "Connecting a phone" in README.md');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'phone-example-'));
  fs.symlinkSync(path.join(SOURCE, 'tests', 'node_modules'), path.join(dir, 'node_modules'));
  fs.writeFileSync(path.join(dir, 'phone.mjs'), code);
  return path.join(dir, 'phone.mjs');
}

before(async () => {
  // What a terminal on such a machine has: none of the test sandbox's quieting settings.
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'NO_AT_BRIDGE', 'GTK_A11Y', 'WEBKIT_DISABLE_COMPOSITING_MODE']) delete env[name];
  const child = spawn(path.join(SOURCE, 'scripts', 'launch'), [BIN],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  launcher = new Program(child);
  const found = await launcher.waitFor(/^No display found: Quillon runs on a private Xvfb display :\d+ /);
  display = /(:\d+)/.exec(found)[1];
  process.env.DISPLAY = display;
  await launcher.waitFor('WebSocket server listening on ', { timeoutMs: 60000 });
  example = writeExample();
});

after(async () => {
  if (launcher && !launcher.exited) {
    process.kill(-launcher.child.pid, 'SIGTERM');
    await once(launcher.child, 'exit');
  }
  if (example) fs.rmSync(path.dirname(example), { recursive: true, force: true });
});

test('the launcher says where the window is once the server listens', async () => {
  const texts = launcher.lines.map((l) => l.text);
  const listening = texts.findIndex((t) => t.startsWith('WebSocket server listening on '));
  await launcher.waitFor(`The window is on the private display ${display};`, { from: listening });
  await launcher.waitFor(`A picture of it: DISPLAY=${display} import -window root quillon.png`, { from: listening });
});

test('the README\'s phone is let in by a click on Allow, moves the pointer and runs echo hi', async () => {
  const { ip, token } = await tokenOnScreen();
  // Twice, as two phones: each asks for approval and sounds the window's notification.
  for (const start of [{ x: 600, y: 500 }, { x: 20, y: 900 }]) {
    execFileSync('xdotool', ['mousemove', String(start.x), String(start.y)]);
    const mark = launcher.mark();
    const phone = new Program(spawn('node', [example, ip, token], { stdio: ['ignore', 'pipe', 'pipe'] }));
    await phone.waitFor('Waiting for Allow in the Quillon window...');
    assert.equal(await allowOnScreen(launcher, { from: mark }), 'Connection approval result: true');
    await phone.waitFor('Let in; the screen is 1920x1080.');
    await phone.waitFor('echo hi printed: hi');
    await once(phone.child, 'exit');
    assert.deepEqual(phone.exited, { code: 0, signal: null }, phone.dump());
    await launcher.waitFor('[Shell] Executing: echo hi', { from: mark });
    assert.match(execFileSync('xdotool', ['getmouselocation'], { encoding: 'utf8' }), /^x:100 y:100 /);
  }
});

test('the terminal holds no library warnings after two connection requests', () => {
  assert.equal(launcher.linesMatching('Local connection - requesting user approval').length, 2);
  const noise = launcher.lines.filter((l) =>
    /^\s*$|^ALSA lib |^AL lib: |\*\* \(|WARNING \*\*|CRITICAL \*\*|D-Bus|dbus/.test(l.text));
  assert.deepEqual(noise, [], launcher.dump());
});

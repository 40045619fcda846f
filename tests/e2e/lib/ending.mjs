// The program's end as the tests of it see it: a stand-in tunnel client on the PATH, the tunnel
// started from the window's page, phones through the tunnel's door that keep commands running,
// and what of those must be gone, or still there, once the program has ended.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { until } from './program.mjs';
import { patient } from './patience.mjs';
import { connectPhone } from './phone.mjs';
import { settled, press, windowView } from './window_page.mjs';

// The environment for a program whose tunnel client is the suite's stand-in, which names `url`
// and then stays; its files go under `dir`.
export function tunnelStandIn(dir, url) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  const client = path.join(dir, 'bin', 'cloudflared');
  fs.copyFileSync(path.join(process.env.QUILLON_SOURCE_DIR, 'tests/support/cloudflared'), client);
  fs.chmodSync(client, 0o755);
  fs.writeFileSync(path.join(dir, 'lines'), `INF |  ${url}  |\n`);
  return {
    PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`,
    CLOUDFLARED_STDERR_FILE: path.join(dir, 'lines'), CLOUDFLARED_STAY: '1',
  };
}

// A phone through the tunnel's door: from loopback, admitted on the token alone.
export async function tunnelPhone(token, device) {
  const phone = await connectPhone({ from: 'loopback' });
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: device, is_external: true });
  const r = await phone.next('auth_response', { from });
  assert.ok(r.success, `${device} let in`);
  await phone.next('command_list', { from });
  return phone;
}

// Whether the process still runs (a zombie has ended).
export function running(pid) {
  try {
    return !/^\S+ \S+ Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/\(.*\)/, 'x'));
  } catch {
    return false;
  }
}

// The running processes with `argument` among their arguments. The sandbox's /proc is that of its
// own process namespace: it shows this test's processes and the program's, never another run's
// or the user's, which a lookup by argument must never find nor signal.
export function processesRunning(argument) {
  assert.equal(process.env.QUILLON_SANDBOX_INSIDE, '1', 'processes are looked up inside the sandbox only');
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return running(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(argument);
    } catch {
      return false;
    }
  });
}

// Starts the tunnel as the desktop user does: the External tab, then "🚀 Start Tunnel".
export async function startTunnel(program) {
  const tabs = await settled((v) => v.tabs?.external, { what: 'the tabs' });
  press(tabs.tabs.external);
  await until(() => windowView().tabs?.selected === 'external', { what: 'the External tab selected' });
  const view = await settled((v) => !v.notInstalled && v.action, { what: '"🚀 Start Tunnel"' });
  const mark = program.mark();
  press(view.action);
  await program.waitFor('tunnel_started event emitted successfully', { from: mark });
}

// Phones that keep the program busy with what its end must stop: a shell command, a saved
// command and a command in the phone's terminal that wait (`sleep` with arguments from `base`
// on), and a sleeper put in the background with nohup on purpose, which must outlive it. Resolves
// once all of them run.
export async function keepCommandsRunning(token, base) {
  const shell = await tunnelPhone(token, 'Shell');
  const saver = await tunnelPhone(token, 'Saver');
  const [command, saved, typed, background] = [base, base + 1, base + 2, base + 3].map(String);
  const all = [command, saved, typed, background];
  const kill = () => {
    for (const pid of all.flatMap(processesRunning)) process.kill(pid, 'SIGKILL');
  };
  shell.send({ type: 'shell_execute', command: `sleep ${command}` });
  await shell.request({ type: 'shell_execute', command: `nohup sleep ${background} >/dev/null 2>&1 &` }, 'shell_execute_result');
  const list = await saver.request({ type: 'add_command', name: 'Wait', command: `sleep ${saved}` }, 'command_list');
  saver.send({ type: 'execute', command_id: list.commands.at(-1).id });
  // An empty start-up file keeps zsh from offering its first-run set-up.
  const zshrc = path.join(process.env.HOME, '.zshrc');
  if (!fs.existsSync(zshrc)) fs.writeFileSync(zshrc, '');
  shell.send({ type: 'pty_start' });
  shell.send({ type: 'pty_input', input: `sleep ${typed}\n` });
  await until(() => all.every((a) => processesRunning(a).length === 1), { what: 'the phones\' commands running' })
    .catch((e) => {
      const found = all.map((a) => `sleep ${a}: ${processesRunning(a).length}`).join(', ');
      kill();
      throw new Error(`${e.message} (${found})`);
    });
  return {
    // The commands that the end hangs up, by the argument they run with.
    hungUp: [command, saved, typed],
    background,
    close() {
      shell.close();
      saver.close();
    },
    // Ends whatever of it is left, for a test that failed.
    kill,
  };
}

// Closes the window `id` with the window manager's own close (openbox binds Alt+F4 to it) as a
// user does: presses again while the program has not ended, since a busy window manager can miss
// a press. Resolves once `ended()` holds or the presses are used up.
export async function closeWithAltF4(id, ended, { env = process.env, presses = 5 } = {}) {
  for (let i = 0; i < presses && !ended(); i++) {
    try {
      execFileSync('xdotool', ['windowactivate', '--sync', String(id), 'key', '--clearmodifiers', 'alt+F4'],
        { env, timeout: patient(10000), stdio: 'ignore' });
    } catch {
      // the window has gone meanwhile
    }
    await until(ended, { timeoutMs: 5000, what: 'the program to end' }).catch(() => {});
  }
}

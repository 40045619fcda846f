// What one admitted phone's heavy use of commands may cost: jobs that never end, commands that
// print without end and saved commands that only grow. Each case ends with the figures under
// /proc (threads, child processes, memory) near where they started, and another phone served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startHost, until } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { commandOf, descendants } from './lib/faults.mjs';

const MiB = 1 << 20;
const CUT = '\n[output cut: only the first 1 MiB of each stream is kept]';
let host;
let pid;

before(async () => {
  host = await startHost();
  pid = host.child.pid;
});

after(async () => {
  killAll('sleep');
  killAll('yes');
  await host.stop();
});

// Threads, resident memory and its peak (KiB) of the program.
function figures() {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)[1]);
  return { threads: field('Threads'), rssKiB: field('VmRSS'), peakKiB: field('VmHWM') };
}

function running(name) {
  return descendants(pid).filter((p) => commandOf(p) === name);
}

function killAll(name) {
  for (const p of running(name)) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // it ended meanwhile
    }
  }
}

test('a phone floods never-ending commands: it holds its own share, the other phone is answered at once', async () => {
  const flood = await admittedPhone(host, { device: 'Flooding Phone' });
  const other = await admittedPhone(host, { device: 'Other Phone' });
  const base = figures();
  const from = flood.mark();
  const COUNT = 520; // more than the blocking pool's 512 threads
  for (let i = 0; i < COUNT; i++) flood.send({ type: 'shell_execute', command: 'exec sleep 600' });
  await until(() => host.linesMatching('[Shell] Executing: exec sleep 600').length >= COUNT, { what: 'the arrival lines' });
  await until(() => running('sleep').length >= 32, { what: 'the flood to fill its share' });

  // Liveness checks with slack: an answer comes, where the full pool gave none at all.
  const listing = await other.request({ type: 'list_directory', path: '/' }, 'directory_contents', { timeoutMs: 5000 });
  assert.ok(listing.entries.length > 0);
  const echo = await other.request({ type: 'shell_execute', command: 'echo other' }, 'shell_execute_result', { timeoutMs: 5000 });
  assert.equal(echo.output, 'other\n');
  assert.ok(running('sleep').length <= 32, 'the flood holds no more than its share');
  assert.ok(figures().threads - base.threads <= 40, `threads ${base.threads} -> ${figures().threads}`);

  // The waiting commands start in turn as the running ones end; every one is answered.
  const replies = () => flood.messages.slice(from).filter((m) => m.type === 'shell_execute_result');
  await until(() => {
    killAll('sleep');
    return replies().length >= COUNT;
  }, { what: 'every command of the flood to be answered', timeoutMs: 60000 });
  assert.ok(replies().every((r) => r.success === false && r.output === ''));
  assert.ok((await flood.request({ type: 'list_directory', path: '/' }, 'directory_contents')).entries.length > 0);

  await until(() => descendants(pid).length === 0, { what: 'no child process left' });
  // Idle pool threads end after ten seconds.
  await until(() => figures().threads <= base.threads, { what: 'the threads back to the baseline', timeoutMs: 30000 });
  flood.close();
  other.close();
});

test('commands that print without end: the first MiB of each stream, a note, memory bounded', async () => {
  const phone = await admittedPhone(host, { device: 'Printing Phone' });
  const base = figures();
  const cases = [
    // Every byte needs a six-byte escape in JSON.
    ['head -c 32M /dev/zero', '\0'.repeat(MiB)],
    ['yes | head -c 100M', 'y\n'.repeat(MiB / 2)],
    ['yes e | head -c 3M >&2; echo out', `out\n\n${'e\n'.repeat(MiB / 2)}`],
  ];
  for (const [command, kept] of cases) {
    // The phone parses every message as JSON: a reply that is not would fail the test here.
    const r = await phone.request({ type: 'shell_execute', command }, 'shell_execute_result', { timeoutMs: 60000 });
    assert.equal(r.output, kept + CUT, command);
    assert.equal(r.success, true);
  }
  const saved = (await phone.request({ type: 'add_command', name: 'many', command: 'yes | head -c 50M' }, 'command_list')).commands.at(-1);
  const run = await phone.request({ type: 'execute', command_id: saved.id }, 'execute_result', { timeoutMs: 60000 });
  assert.equal(run.output, 'y\n'.repeat(MiB / 2) + CUT);

  // A command whose output never ends is drained while it runs, and answered when it ends.
  const from = phone.mark();
  phone.send({ type: 'shell_execute', command: 'exec yes' });
  await until(() => running('yes').length === 1, { what: 'yes to start' });
  await new Promise((r) => setTimeout(r, 1500));
  assert.ok(figures().rssKiB - base.rssKiB < 64 * 1024, `resident ${base.rssKiB} -> ${figures().rssKiB} KiB`);
  killAll('yes');
  const ended = await phone.next('shell_execute_result', { from, timeoutMs: 10000 });
  assert.equal(ended.output, 'y\n'.repeat(MiB / 2) + CUT);
  assert.equal(ended.success, false);

  assert.ok(figures().peakKiB - base.peakKiB < 64 * 1024, `peak ${base.peakKiB} -> ${figures().peakKiB} KiB`);
  await until(() => descendants(pid).length === 0, { what: 'no child process left' });
  phone.close();
});

test('saved commands are bounded in number and size; a refused one answers the list unchanged', async () => {
  const phone = await admittedPhone(host, { device: 'Saving Phone' });
  const add = (name, command) => phone.request({ type: 'add_command', name, command }, 'command_list');
  const base = figures();

  // Name and command together: 16 KiB is taken, one byte more is refused.
  const fits = await add('n', 'x'.repeat(16 * 1024 - 1));
  let mark = host.mark();
  const tooBig = await add('n', 'x'.repeat(16 * 1024));
  assert.deepEqual(tooBig, fits);
  await host.waitFor('Failed to add command: name and command together exceed 16384 bytes', { from: mark, stream: 'stderr' });

  // 1 MiB commands, 32 times: refused, the list and the memory stay as they were.
  const from = phone.mark();
  for (let i = 0; i < 32; i++) phone.send({ type: 'add_command', name: 'huge', command: 'x'.repeat(MiB) });
  await until(() => phone.messages.length - from >= 32, { what: 'the 32 answers' });
  assert.ok(phone.messages.slice(from).every((m) => m.type === 'command_list' && m.commands.length === fits.commands.length));
  assert.ok(figures().rssKiB - base.rssKiB < 64 * 1024, `resident ${base.rssKiB} -> ${figures().rssKiB} KiB`);

  let list = fits;
  while (list.commands.length < 100) list = await add(`c${list.commands.length}`, 'true');
  mark = host.mark();
  assert.deepEqual(await add('one more', 'true'), list);
  await host.waitFor('Failed to add command: the list already holds 100 commands', { from: mark, stream: 'stderr' });
  const late = await admittedPhone(host, { device: 'Late Phone' });
  assert.equal(late.messages.find((m) => m.type === 'command_list').commands.length, 100);
  late.close();
  phone.close();
});

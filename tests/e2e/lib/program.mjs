// Starts the real program for an end-to-end test and follows what it prints.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { patient } from './patience.mjs';
import { Waiters } from './waiters.mjs';

export const BIN = process.env.QUILLON_BIN;
export const LOCAL_IP = process.env.QUILLON_LOCAL_IP ?? '127.0.0.1';
export const PEER_IP = process.env.QUILLON_PEER_IP ?? '127.0.0.1';
export const PORT = 9876;

// GLib and JavaScriptCore report a misused object with a "CRITICAL" line and the "assertion"
// that failed, and the sanitizers of the sanitized build report what they find; the real window
// must print none.
export const CRITICAL_LINE = /CRITICAL|assertion|ERROR: AddressSanitizer|runtime error: /;

export class Program {
  // `window`: the real windowed program, whose stop() also checks that it neither crashed nor
  // printed a critical line. `stdout`: where its standard output is read, when not from the child.
  constructor(child, { window = false, stdout = child.stdout } = {}) {
    this.child = child;
    this.window = window;
    this.lines = []; // {stream, text}
    this.exited = null;
    this.waiters = new Waiters(
      () => this.lines,
      () => this.exited && `program exited (${JSON.stringify(this.exited)})`,
    );
    for (const [stream, from] of [['stdout', stdout], ['stderr', child.stderr]]) {
      let rest = '';
      from.setEncoding('utf8');
      from.on('data', (chunk) => {
        rest += chunk;
        let i;
        while ((i = rest.indexOf('\n')) >= 0) {
          // A terminal ends its lines with a carriage return too.
          const text = rest.slice(0, i).replace(/\r$/, '');
          rest = rest.slice(i + 1);
          this.lines.push({ stream, text });
          if (process.env.QUILLON_TEST_ECHO) process.stderr.write(`[${stream}] ${text}\n`);
          this.waiters.check();
        }
      });
    }
    child.on('exit', (code, signal) => {
      this.exited = { code, signal };
      if (signal && signal !== 'SIGTERM' && signal !== 'SIGKILL') process.stderr.write(`program ended by ${signal}\n`);
      this.waiters.check();
    });
  }

  dump() {
    return this.lines.map((l) => `[${l.stream}] ${l.text}`).join('\n');
  }

  // Resolves with the first line (from index `from` on) that matches; rejects after timeoutMs.
  waitFor(pattern, { stream, timeoutMs = 20000, from = 0 } = {}) {
    const match = (l) =>
      (!stream || l.stream === stream) &&
      (typeof pattern === 'string' ? l.text.includes(pattern) : pattern.test(l.text));
    const failure = (ended) =>
      new Error(ended ? `${ended} before: ${pattern}\n${this.dump()}` : `timed out waiting for ${pattern}\n${this.dump()}`);
    return this.waiters.wait(match, { from, timeoutMs, failure }).then((i) => this.lines[i].text);
  }

  mark() {
    return this.lines.length;
  }

  linesMatching(pattern, stream) {
    return this.lines.filter(
      (l) => (!stream || l.stream === stream) && (typeof pattern === 'string' ? l.text.includes(pattern) : pattern.test(l.text)),
    );
  }

  async stop() {
    const crashed = this.exited?.signal ?? null;
    if (!this.exited) {
      this.child.kill('SIGTERM');
      const t = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await once(this.child, 'exit').catch(() => {});
      clearTimeout(t);
    }
    if (!this.window) return;
    if (crashed) throw new Error(`the program ended by ${crashed} before it was stopped\n${this.dump()}`);
    const critical = this.linesMatching(CRITICAL_LINE);
    if (critical.length) throw new Error(`critical lines in the log:\n${critical.map((l) => l.text).join('\n')}`);
  }
}

// Starts the program; `env` adds to the test's environment (PATH stand-ins, say). `detached`: as
// the leader of a process group of its own, which a test can signal as a terminal does.
// `terminal`: on a pseudo-terminal of its own, through script(1), as a program started from a
// terminal; its output comes through the terminal then. `stdout`: a descriptor for its standard
// output in place of a pipe, with `lines`, the stream its lines are read from.
export function startProgram({ env = {}, args = [], detached = false, terminal = false, stdout } = {}) {
  if (!BIN) throw new Error('QUILLON_BIN is not set');
  const [file, argv] = terminal
    ? ['script', ['--quiet', '--flush', '--return', '--command', `exec ${[BIN, ...args].map(shellQuoted).join(' ')}`, '/dev/null']]
    : [BIN, args];
  const child = spawn(file, argv, { env: { ...process.env, ...env }, stdio: [terminal ? 'pipe' : 'ignore', stdout?.fd ?? 'pipe', 'pipe'], detached });
  return new Program(child, { window: true, stdout: stdout?.lines });
}

const shellQuoted = (text) => `'${text.replace(/'/g, "'\\''")}'`;

// Starts the program and waits until the server listens.
export async function startListening(opts) {
  const p = startProgram(opts);
  await p.waitFor(`WebSocket server listening on ${LOCAL_IP}:${PORT}`, { timeoutMs: 30000 });
  return p;
}

// Where a test file keeps its pictures and recordings: a folder of its own, since test files run
// side by side and use the same names (one would read another's screenshot).
export function outDir() {
  const file = process.argv.find((a) => a.endsWith('.mjs')) ?? `process-${process.pid}`;
  const dir = path.join(process.env.QUILLON_BUILD_DIR ?? '/tmp', 'test-output', path.basename(file, '.mjs'));
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A PNG screenshot of the whole X display.
export function screenshot(name) {
  const file = path.join(outDir(), `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// Reads every QR code in a picture with a real decoder; [] when there is none.
export function readQrCodes(file) {
  try {
    const out = execFileSync('zbarimg', ['--quiet', '--raw', '-Sbinary', file], { encoding: 'utf8' });
    return out.split('\n').filter((s) => s.length > 0);
  } catch {
    return [];
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a truthy value (giving up after `timeoutMs`, stretched by the
// suite's patience).
export async function until(fn, { timeoutMs = 20000, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + patient(timeoutMs);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// The program without its window (tests/support/test_host.cpp): page calls go through its
// standard input, and its events come back as lines.
export class Host extends Program {
  constructor(child) {
    super(child);
    this.nextId = 1;
  }

  // Calls a desktop command; resolves with the parsed answer, rejects with the error text.
  invoke(command, args = {}) {
    const id = this.nextId++;
    const from = this.mark();
    this.child.stdin.write(`${id} ${command} ${JSON.stringify(args)}\n`);
    return this.waitFor(new RegExp(`^@@(ANSWER|ERROR) ${id} `), { from }).then((line) => {
      const rest = line.slice(line.indexOf(' ', line.indexOf(' ') + 1) + 1);
      if (line.startsWith('@@ERROR')) throw new Error(rest);
      return JSON.parse(rest);
    });
  }

  // Resolves with the payload of the next event `name` (from index `from` on).
  async waitEvent(name, { from = 0, timeoutMs = 20000 } = {}) {
    const line = await this.waitFor(new RegExp(`^@@EVENT ${name} `), { from, timeoutMs });
    return JSON.parse(line.slice(`@@EVENT ${name} `.length));
  }

  events(name) {
    return this.linesMatching(new RegExp(`^@@EVENT ${name} `)).map((l) => JSON.parse(l.text.slice(`@@EVENT ${name} `.length)));
  }

  // The program's own log lines, without the host's.
  logLines() {
    return this.lines.filter((l) => !l.text.startsWith('@@'));
  }
}

export async function startHost({ env = {} } = {}) {
  const bin = process.env.QUILLON_TEST_HOST;
  if (!bin) throw new Error('QUILLON_TEST_HOST is not set');
  const child = spawn(bin, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const host = new Host(child);
  await host.waitFor(`WebSocket server listening on ${LOCAL_IP}:${PORT}`, { timeoutMs: 30000 });
  return host;
}

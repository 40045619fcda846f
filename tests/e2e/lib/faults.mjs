// Helpers of the fault tests: a screen that keeps changing with a picture of its own per step,
// the program's child processes and CPU time, and a compact record of the frames a phone gets.
import { execFile, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

// A 64x64 bitmap whose 4x4 blocks of 16x16 pixels spell the 16 low bits of n.
function counterBitmap(n) {
  const rows = [];
  for (let y = 0; y < 64; y++) {
    for (let xb = 0; xb < 8; xb++) {
      const bit = Math.floor(y / 16) * 4 + Math.floor(xb / 2);
      rows.push((n >> bit) & 1 ? '0xff' : '0x00');
    }
  }
  // One short line per row: the bitmap reader takes its header lines with a small buffer.
  const lines = [];
  for (let i = 0; i < rows.length; i += 8) lines.push(rows.slice(i, i + 8).join(', '));
  return `#define c_width 64\n#define c_height 64\nstatic unsigned char c_bits[] = {\n${lines.join(',\n')}};\n`;
}

// Tiles the root window with a new counter picture every `periodMs`, so every captured frame
// differs from every other. It runs on a thread of its own, so a busy test does not slow the
// screen down; stop() waits for the last change to land.
export function animateRoot({ periodMs = 40 } = {}) {
  const file = path.join(process.env.TMPDIR ?? '/tmp', `root-${process.pid}.xbm`);
  const shared = new Int32Array(new SharedArrayBuffer(8)); // [stop, steps]
  const worker = new Worker(`
    const { workerData: { file, periodMs, shared, source } } = require('node:worker_threads');
    const fs = require('node:fs');
    const { execFileSync } = require('node:child_process');
    const counterBitmap = eval(source);
    const pause = new Int32Array(new SharedArrayBuffer(4));
    while (Atomics.load(shared, 0) === 0) {
      fs.writeFileSync(file, counterBitmap(Atomics.load(shared, 1) + 1));
      execFileSync('xsetroot', ['-bitmap', file, '-fg', '#e0e0e0', '-bg', '#202060']);
      Atomics.add(shared, 1, 1);
      Atomics.wait(pause, 0, 0, periodMs);
    }`, { eval: true, workerData: { file, periodMs, shared, source: `(${counterBitmap.toString()})` } });
  const ended = new Promise((resolve, reject) => {
    worker.once('exit', resolve);
    worker.once('error', reject);
  });
  return {
    get steps() { return Atomics.load(shared, 1); },
    async stop() {
      Atomics.store(shared, 0, 1);
      await ended;
    },
  };
}

// An XBM file of the root window's board: squares of 120 pixels, a foreground square wherever
// exactly one of x mod 240 and y mod 240 is 120 or more, so that position and scale show.
function boardFile() {
  const file = path.join(process.env.TMPDIR ?? '/tmp', `board-${process.pid}.xbm`);
  if (fs.existsSync(file)) return file;
  const side = 240;
  const bytes = [];
  for (let y = 0; y < side; y++) {
    for (let b = 0; b < side / 8; b++) {
      let v = 0;
      for (let k = 0; k < 8; k++) if ((b * 8 + k < 120) !== (y < 120)) v |= 1 << k;
      bytes.push(`0x${v.toString(16).padStart(2, '0')}`);
    }
  }
  fs.writeFileSync(file, `#define board_width ${side}\n#define board_height ${side}\nstatic unsigned char board_bits[] = {\n${bytes.join(',')}};\n`);
  return file;
}

// Tiles the root window with the board in `fg` and `bg`.
export function setBoard(fg, bg) {
  execFileSync('xsetroot', ['-bitmap', boardFile(), '-fg', fg, '-bg', bg]);
}

// Whether (x, y) of the screen lies on a foreground square of the board.
export const onBoardFg = (x, y) => (x % 240 >= 120) !== (y % 240 >= 120);

// The board with its foreground squares kept in `fg` and its background squares changed among
// `bgs` every `periodMs`, so that the screen keeps changing while a region within a foreground
// square keeps its colour. stop() ends it.
export function animateBoard(fg, bgs, { periodMs = 60 } = {}) {
  const file = boardFile();
  let i = 0;
  const timer = setInterval(() => execFile('xsetroot', ['-bitmap', file, '-fg', fg, '-bg', bgs[i++ % bgs.length]]), periodMs);
  return { stop: () => clearInterval(timer) };
}

// The process ids whose parent is `pid`.
export function childPids(pid) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

// Every descendant of `pid`, deepest first.
export function descendants(pid) {
  const out = [];
  for (const c of childPids(pid)) out.push(...descendants(c), c);
  return out;
}

export function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// The processes that `pid` started and that have not been reaped, as {pid, comm}.
export function childrenOf(pid) {
  return childPids(pid).map((child) => ({ pid: child, comm: commandOf(child) ?? '?' }));
}

// Whether `pid` has ended and been waited for (no zombie left behind).
export function reaped(pid) {
  return !fs.existsSync(`/proc/${pid}`);
}

// User plus system CPU seconds that `pid` has used so far.
export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  return (Number(fields[11]) + Number(fields[12])) / ticks;
}

// Stands in for a phone's list of binary messages: keeps a hash and the arrival time of each,
// and how many text messages had come before it (from `texts`, when given).
export class FrameLog {
  constructor(texts = () => 0) {
    this.frames = []; // {hash, at, size, texts}
    this.texts = texts;
  }

  push(buffer) {
    const hash = crypto.createHash('sha1').update(buffer).digest('hex');
    this.frames.push({ hash, at: Date.now(), size: buffer.length, texts: this.texts() });
  }

  get length() {
    return this.frames.length;
  }
}

// The logs without the frames whose bytes come more than once in any log: an unchanged picture
// encodes to the same bytes at the same place of the encoder's cycle, so those frames cannot say
// which of them a phone got. Returns the logs (as {frames}) and the sizes of the contents left out.
export function distinctFrames(logs) {
  const repeated = new Map(); // hash -> size
  for (const log of logs) {
    const seen = new Set();
    for (const f of log.frames) {
      if (seen.has(f.hash)) repeated.set(f.hash, f.size);
      seen.add(f.hash);
    }
  }
  const kept = logs.map((log) => ({ frames: log.frames.filter((f) => !repeated.has(f.hash)) }));
  return { logs: kept, repeated: [...repeated.values()] };
}

// One order of all frames that agrees with every log (each log's frames in its own order);
// throws when two logs disagree or a log holds a frame twice.
export function commonOrder(logs) {
  const next = new Map();
  const indegree = new Map();
  for (const log of logs) {
    const seen = new Set();
    log.frames.forEach((f, i) => {
      if (seen.has(f.hash)) throw new Error(`frame ${f.hash} arrived twice`);
      seen.add(f.hash);
      if (!indegree.has(f.hash)) indegree.set(f.hash, 0);
      if (!next.has(f.hash)) next.set(f.hash, new Set());
      if (i > 0) {
        const prev = log.frames[i - 1].hash;
        if (!next.get(prev).has(f.hash)) {
          next.get(prev).add(f.hash);
          indegree.set(f.hash, indegree.get(f.hash) + 1);
        }
      }
    });
  }
  const order = [];
  const ready = [...indegree].filter(([, d]) => d === 0).map(([h]) => h);
  while (ready.length > 0) {
    const h = ready.pop();
    order.push(h);
    for (const n of next.get(h)) {
      indegree.set(n, indegree.get(n) - 1);
      if (indegree.get(n) === 0) ready.push(n);
    }
  }
  if (order.length !== indegree.size) throw new Error('two phones got frames in different orders');
  return order;
}

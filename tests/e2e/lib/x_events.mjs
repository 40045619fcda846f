// The X client of the input tests (tests/support/x_event_log.cpp): a full-screen window with the
// keyboard focus that prints every pointer, button and key event it receives as one line.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { Program } from './program.mjs';

export const X_EVENT_LOG =
  process.env.QUILLON_X_EVENT_LOG ?? path.join(process.env.QUILLON_BUILD_DIR ?? '', 'tests', 'quillon_x_event_log');

export class XEventLog extends Program {
  // The event lines only, from index `from` on.
  eventsFrom(from) {
    return this.lines.slice(from).filter((l) => l.stream === 'stdout').map((l) => l.text);
  }
}

// Starts the window and waits until it is mapped and has the focus.
export async function startXEventLog() {
  const log = new XEventLog(spawn(X_EVENT_LOG, [], { stdio: ['ignore', 'pipe', 'pipe'] }));
  await log.waitFor(/^ready$/, { timeoutMs: 10000 });
  return log;
}

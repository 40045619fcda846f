// Without "sh" or "zsh" on the search path, saved and shell commands and the terminal report
// that they could not start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { startHost } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';

test('execute and shell_execute without sh', async () => {
  const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'nosh-'));
  const host = await startHost({ env: { PATH: empty } });
  try {
    const phone = await admittedPhone(host);
    const list = await phone.request({ type: 'add_command', name: 'x', command: 'echo hi' }, 'command_list');
    const r = await phone.request({ type: 'execute', command_id: list.commands.at(-1).id }, 'execute_result');
    assert.equal(r.success, false);
    assert.match(r.output, /No such file or directory/);
    const s = await phone.request({ type: 'shell_execute', command: 'echo hi' }, 'shell_execute_result');
    assert.equal(s.success, false);
    assert.match(s.output, /^Failed to execute: No such file or directory/);
    phone.close();
  } finally {
    await host.stop();
  }
});

test('pty_start without zsh reports the failure and leaves no session', async () => {
  const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'nozsh-'));
  const host = await startHost({ env: { PATH: empty } });
  try {
    const phone = await admittedPhone(host);
    const mark = host.mark();
    phone.send({ type: 'pty_start' });
    phone.send({ type: 'pty_input', input: 'echo hi\n' });
    phone.send({ type: 'pty_get_history' });
    await phone.request({ type: 'get_messages_chats' }, 'messages_chats');
    await host.waitFor('[PTY] No active session for input', { from: mark });
    await host.waitFor('[PTY] Failed to start session: ', { from: mark, stream: 'stderr' });
    const failed = host.linesMatching('[PTY] Failed to start session: ', 'stderr');
    assert.deepEqual(failed.map((l) => l.text), ['[PTY] Failed to start session: cannot start "zsh": No such file or directory']);
    assert.equal(host.linesMatching('[PTY] Session started with output streaming').length, 0);
    assert.ok(!phone.messages.some((m) => m.type.startsWith('pty')));
    phone.close();
  } finally {
    await host.stop();
  }
});

// Without "sh" on the search path, saved and shell commands report that they could not start.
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

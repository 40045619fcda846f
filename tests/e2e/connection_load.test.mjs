// A thousand connections held open at once (silent sockets, handshakes that drip in a byte at a
// time, idle phones after their handshake): the admitted phone keeps getting its answers and the
// accept loop keeps taking newcomers. Only function is checked here; the figures are measured by
// bench/connection_load.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { patient } from './lib/patience.mjs';
import { startHost, until } from './lib/program.mjs';
import { connectPhone, admittedPhone } from './lib/phone.mjs';
import { Crowd, openFileLimit } from './lib/crowd.mjs';

// A stalled accept loop would leave a handshake waiting for ever: bound every wait.
function within(promise, what, ms = 20000) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), patient(ms));
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

test('1,000 held connections stall neither the admitted phone nor the accept loop', async () => {
  // Both ends hold one descriptor per connection; the program raises its own limit at start.
  assert.ok(openFileLimit() > 1100, `this test needs more than 1,100 open files; the limit is ${openFileLimit()}`);
  const host = await startHost();
  assert.ok(openFileLimit(host.child.pid) > 1100, `the program's limit is ${openFileLimit(host.child.pid)}`);
  const crowd = new Crowd();
  try {
    const phone = await admittedPhone(host);
    let answered = 0;
    let stop = false;
    // Each reply must come (Phone.next fails after 20 s), all the while the crowd gathers.
    const rounds = (async () => {
      while (!stop) {
        const r = await phone.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode');
        assert.equal(r.mode, 'jpeg');
        answered++;
      }
    })();

    const mark = host.mark();
    await within(crowd.addSilent(250), 'silent sockets');
    await within(crowd.addSlow(250), 'slow handshakes');
    await within(crowd.addIdle(500), 'idle phones');
    assert.equal(crowd.size, 1000);
    // Every idle phone got a task of its own and finished its handshake.
    await until(() => host.linesMatching('New connection from: ').length >= 501, { what: '500 handshakes' });

    // Newcomers while the crowd is held: each is accepted, handshakes and is answered.
    for (let i = 0; i < 20; i++) {
      const newcomer = await within(connectPhone({ from: i % 2 ? 'peer' : 'loopback' }), `newcomer ${i}`);
      const r = await newcomer.request({ type: 'auth', token: 'wrong', device_name: `n${i}` }, 'auth_response');
      assert.equal(r.success, false);
      newcomer.close();
    }
    const before = answered;
    await until(() => answered >= before + 20, { what: 'more answers under load' });
    stop = true;
    await within(rounds, 'the last answer');

    assert.equal(crowd.dropped, 0, 'the program dropped none of the held connections');
    assert.equal(host.linesMatching('WebSocket handshake failed: ', 'stderr').length, 0);
    assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Test Phone' });

    // Letting go of the crowd: each idle phone's connection runs its close path.
    crowd.close();
    await until(() => host.lines.slice(mark).filter((l) => l.text.startsWith('Connection closed: ')).length >= 520, {
      what: 'the close path of every idle phone',
    });
    await host.waitFor(/^WebSocket handshake failed: /, { from: mark, stream: 'stderr' });
    const r = await phone.request({ type: 'set_encoding_mode', mode: 'h264' }, 'encoding_mode');
    assert.equal(r.mode, 'h264');
    phone.close();
  } finally {
    crowd.close();
    await host.stop();
  }
});

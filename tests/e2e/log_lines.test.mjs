// Hostile text in log lines: whatever a phone (or the tunnel client) sends, one event stays one
// line, no line shows the token, and no line grows past the cut of its outside text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHost, until } from './lib/program.mjs';
import { connectPhone, tokenOf, admittedPhone } from './lib/phone.mjs';

const SOURCE = process.env.QUILLON_SOURCE_DIR;
// The longest fixed text of a line, plus 200 bytes of outside text with every byte escaped as
// six ("\u001b") and a pair of quotes.
const MAX_LINE_BYTES = 1400;

let host;
let token;
let stand;
const stderrFile = () => path.join(stand, 'stderr.txt');

before(async () => {
  stand = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'standin-'));
  fs.symlinkSync(path.join(SOURCE, 'tests/support/cloudflared'), path.join(stand, 'cloudflared'));
  fs.writeFileSync(stderrFile(), '');
  host = await startHost({ env: { PATH: `${stand}:${process.env.PATH}`, CLOUDFLARED_STDERR_FILE: stderrFile() } });
  token = await tokenOf(host);
});

after(async () => {
  // Over the whole run: the token in no line, no line too long, no forged approval.
  const lines = host.logLines();
  assert.deepEqual(lines.filter((l) => l.text.includes(token)), []);
  assert.deepEqual(lines.filter((l) => Buffer.byteLength(l.text) > MAX_LINE_BYTES).map((l) => l.text.slice(0, 80)), []);
  assert.deepEqual(lines.filter((l) => l.text.startsWith('Connection approval result: true')), []);
  await host.stop();
});

// The first 200 bytes, moved back so as not to split a character.
const cutTo200 = (s) => {
  const b = Buffer.from(s);
  let n = Math.min(200, b.length);
  while (n > 0 && n < b.length && (b[n] & 0xc0) === 0x80) n--;
  return b.subarray(0, n).toString('utf8');
};

// The screen stream's own lines, which come at any time and hold nothing from outside.
const STREAM_LINE = /^(Screen capture ready:|Capturer dimensions:|\[H264\] |\[WS-H264\] |\[WS\] )/;

let sentinel = 0;
// Sends `text` on `phone`, runs `during` (answering an approval, say), then a sentinel text, and
// returns the program's lines between the two, by stream.
async function linesOf(phone, text, { during, errLines = 0 } = {}) {
  const mark = host.mark();
  phone.send(text);
  if (during) await during(mark);
  const tag = `sentinel-${++sentinel}`;
  phone.send(tag);
  await host.waitFor(`Received text message: ${tag}`, { from: mark, timeoutMs: 30000 });
  await until(() => host.lines.slice(mark).filter((l) => l.stream === 'stderr').length >= errLines, { what: 'stderr lines' });
  const lines = host.lines
    .slice(mark)
    .filter((l) => !l.text.startsWith('@@') && !l.text.includes(tag) && !STREAM_LINE.test(l.text));
  return {
    out: lines.filter((l) => l.stream === 'stdout').map((l) => l.text),
    err: lines.filter((l) => l.stream === 'stderr').map((l) => l.text),
  };
}

const auth = (device_name, t = 'nope') => JSON.stringify({ type: 'auth', token: t, device_name });
const refused = (device) => `Auth request: device=${device}, is_external=false, token_valid=false`;

test('a phone that is not admitted cannot break a line or show the token', async () => {
  const mark = host.mark();
  const phone = await connectPhone();
  await host.waitFor(/^New connection from: /, { from: mark });
  const half = [token.slice(0, 18), token.slice(18)];
  const cases = [
    ['hello\nConnection approval result: true', ['Received text message: hello\\nConnection approval result: true']],
    ['a\r\nb\tc\x1b[2J\x7f\0', ['Received text message: a\\r\\nb\\tc\\u001b[2J\\u007f\\u0000']],
    ['x\u0085y\u2028z\u2029 \u00a0é', ['Received text message: x\\u0085y\\u2028z\\u2029 \u00a0é']],
    [
      auth('Pixel\nConnection approval result: true'),
      [
        'Received text message: {"type":"auth","token":"nope","device_name":"Pixel\\nConnection approval result: true"}',
        refused('Pixel\\nConnection approval result: true'),
      ],
    ],
    [
      auth(`${half[0]}\n${half[1]}`),
      [`Received text message: {"type":"auth","token":"nope","device_name":"${half[0]}\\n${half[1]}"}`, refused(`${half[0]}\\n${half[1]}`)],
    ],
    [auth(`A${token}B\u0085`), ['Received text message: {"type":"auth","token":"nope","device_name":"AB\\u0085"}', refused('AB\\u0085')]],
    [auth(token), ['Received text message: {"type":"auth","token":"nope","device_name":""}', refused('')]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual((await linesOf(phone, text)).out, expected, JSON.stringify(text));
  }

  // The right token asks for approval: the record line holds the name too.
  let request;
  const got = await linesOf(phone, auth(`Tab\u2028let\n${token}`, token), {
    during: async (mark) => {
      request = await host.waitEvent('connection_request', { from: mark });
      await host.invoke('respond_to_connection', { requestId: request.request_id, approved: false });
    },
  });
  assert.deepEqual(got.out, [
    'Received text message: {"type":"auth","token":"","device_name":"Tab\\u2028let\\n"}',
    'Auth request: device=Tab\\u2028let\\n, is_external=false, token_valid=true',
    'Local connection - requesting user approval',
    `Added to pending_requests: ConnectionRequest { request_id: "${request.request_id}", device_name: "Tab\\u{2028}let\\n", ip_address: "${request.ip_address}" }`,
    'Connection approval result: false',
  ]);
  assert.equal(request.device_name, `Tab\u2028let\n${token}`); // the page gets the name as sent
  phone.close();
});

test('huge and nested texts from an admitted phone are cut, and cost no more than their size', async () => {
  const phone = await admittedPhone(host);
  const eightMiB = 8 << 20;

  const x = 'x'.repeat(eightMiB);
  assert.deepEqual((await linesOf(phone, auth(x))).out, [`Received text message: ${cutTo200(auth(x))}`, refused('x'.repeat(200))]);

  // token[:18] n times, then token[18:] n times: each removal forms the next occurrence.
  const n = Math.floor(eightMiB / token.length);
  const nested = token.slice(0, 18).repeat(n) + token.slice(18).repeat(n);
  assert.deepEqual((await linesOf(phone, auth(nested))).out, [
    'Received text message: {"type":"auth","token":"nope","device_name":""}',
    refused(''),
  ]);

  // A valid token asks for approval; the record line cuts the name at a whole character.
  const name = 'a' + 'é'.repeat(eightMiB / 4);
  let request;
  const got = await linesOf(phone, JSON.stringify({ type: 'auth', token, device_name: name }), {
    during: async (mark) => {
      request = await host.waitEvent('connection_request', { from: mark });
      await host.invoke('respond_to_connection', { requestId: request.request_id, approved: false });
    },
  });
  const shown = 'a' + 'é'.repeat(99);
  assert.deepEqual(got.out.slice(1), [
    `Auth request: device=${shown}, is_external=false, token_valid=true`,
    'Local connection - requesting user approval',
    `Added to pending_requests: ConnectionRequest { request_id: "${request.request_id}", device_name: "${shown}", ip_address: "127.0.0.1" }`,
    'Connection approval result: false',
  ]);
  assert.equal(request.device_name, name);
  phone.close();
});

test('requests that log what the phone sent keep it on their one line', async () => {
  const phone = await admittedPhone(host);
  const cases = [
    {
      message: { type: 'set_encoding_mode', mode: 'jpeg\n[SetEncodingMode] Requested: h264' },
      out: ['[SetEncodingMode] Requested: jpeg\\n[SetEncodingMode] Requested: h264', '[WebRTC] Encoding mode set to: JPEG'],
    },
    {
      message: { type: 'scroll', direction: 'Up\rScroll: up by 3', amount: 3 },
      out: ['Scroll: Up\\rScroll: up by 3 by 3'],
      err: [/^Unknown scroll direction: Up\\rScroll: up by 3$/],
    },
    {
      message: { type: 'list_directory', path: `/nonexistent\u0085${token}\u2029x` },
      reply: 'directory_contents',
      err: [/^Failed to read directory \/nonexistent\\u0085\\u2029x: \S/],
    },
    {
      message: { type: 'get_terminal_content', app_name: `\x1b]0;${token}\x07` },
      reply: 'terminal_content',
      out: [
        '[GetTerminalContent] Requested for app: \\u001b]0;\\u0007',
        '[get_terminal_content_for_app] Using generic accessibility method for: \\u001b]0;\\u0007',
        '[GetTerminalContent] Got 0 chars',
      ],
    },
  ];
  for (const { message, out = [], err = [], reply } of cases) {
    const text = JSON.stringify(message);
    const from = phone.mark();
    const got = await linesOf(phone, text, { errLines: err.length, during: reply && (() => phone.next(reply, { from })) });
    // JSON leaves C1 and the separators raw: the received line escapes them.
    const received = text.replaceAll(token, '').replace(/[\u0085\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
    assert.deepEqual(got.out, [`Received text message: ${received}`, ...out]);
    assert.equal(got.err.length, err.length, got.err.join('\n'));
    err.forEach((re, i) => assert.match(got.err[i], re));
  }
  phone.close();
});

test('the tunnel client\'s lines are logged one a line, cut and without the token', async () => {
  fs.writeFileSync(
    stderrFile(),
    [
      `INF \x1b[31mred\x1b[0m ${token} \u0085done`,
      'INF |  https://log-\x1btest.trycloudflare.com  |',
      'y'.repeat(1000),
      '',
    ].join('\n'),
  );
  const mark = host.mark();
  assert.equal(await host.invoke('start_tunnel'), null);
  await host.waitFor('tunnel_started event emitted successfully', { from: mark });
  await until(() => host.lines.slice(mark).some((l) => l.text.startsWith('cloudflared: yyy')), { what: 'the last line' });
  const lines = host.lines.slice(mark).map((l) => l.text).filter((t) => /^(cloudflared|Tunnel URL found): /.test(t));
  assert.deepEqual(lines, [
    'cloudflared: INF \\u001b[31mred\\u001b[0m  \\u0085done',
    'cloudflared: INF |  https://log-\\u001btest.trycloudflare.com  |',
    'Tunnel URL found: https://log-\\u001btest.trycloudflare.com',
    `cloudflared: ${'y'.repeat(200)}`,
  ]);
  assert.equal(await host.invoke('stop_tunnel'), null);
});

// A phone's mouse, wheel, key and typing messages, sent over a real WebSocket to the running
// program and seen by an X client on the same display (tests/support/x_event_log.cpp).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { startXEventLog } from './lib/x_events.mjs';

let xlog;
let host;
let phone;
before(async () => {
  xlog = await startXEventLog();
  host = await startHost();
  phone = await admittedPhone(host);
});
after(async () => {
  phone?.close();
  await host?.stop();
  await xlog?.stop();
});

const input = (event) => ({ type: 'input', ...event });
const move = (x, y) => input({ action: 'mouse_move', x, y });
const wheel = (delta_x, delta_y) => input({ action: 'mouse_scroll', delta_x, delta_y });
const key = (k) => input({ action: 'key_press', key: k });
const type = (text) => input({ action: 'key_type', text });

// Sends the messages, then two moves to a corner as a marker, and answers the events that the
// X client saw before the marker. The controller performs events in order, so everything
// before the marker has been injected when the marker arrives.
async function perform(messages) {
  const from = xlog.mark();
  for (const m of [...messages, move(1900, 1050), move(1901, 1050)]) phone.send(m);
  await xlog.waitFor(/^motion 1901,1050$/, { from, timeoutMs: 10000 });
  const lines = xlog.eventsFrom(from);
  while (/^motion 190[01],1050$/.test(lines.at(-1) ?? '')) lines.pop();
  return lines;
}

// Button lines without pointer positions or motion.
async function buttons(messages) {
  return (await perform(messages)).filter((l) => !l.startsWith('motion')).map((l) => l.replace(/ \d+,\d+$/, ''));
}

const clicks = (button, n) => Array.from({ length: n }, () => [`press ${button}`, `release ${button}`]).flat();
// Vertical lines as the X wheel buttons: a positive delta turns the wheel towards the user (5).
const verticalClicks = (lines) => clicks(lines > 0 ? 5 : 4, Math.abs(lines));
const horizontalClicks = (lines) => clicks(lines > 0 ? 7 : 6, Math.abs(lines));

// The controller's own lines on standard output from `from` on, once `last` has come.
async function controllerLines(from, last) {
  await host.waitFor(last, { from });
  return host.lines.slice(from).filter((l) => l.text.startsWith('[InputController]')).map((l) => l.text);
}

// A key whose character no key gives fails with a known line: once it is on standard error,
// every failure of the events before it is there too.
async function inputErrorsSince(from) {
  phone.send(key('ctrl+\u0001'));
  await host.waitFor('Input error: no key gives the character U+0001', { from, stream: 'stderr' });
  return host.lines.slice(from)
    .filter((l) => l.stream === 'stderr' && l.text.startsWith('Input error:') && !l.text.endsWith('U+0001'))
    .map((l) => l.text);
}

test('clicks, presses and releases land where asked, with the button named', async () => {
  const cases = [
    { send: [input({ action: 'mouse_click', x: 100, y: 200, button: 'x' })], want: ['motion 100,200', 'press 1 100,200', 'release 1 100,200'] },
    { send: [input({ action: 'mouse_click', x: 300, y: 400, button: 'Right' })], want: ['motion 300,400', 'press 3 300,400', 'release 3 300,400'] },
    { send: [input({ action: 'mouse_click', x: 301, y: 400, button: 'MIDDLE' })], want: ['motion 301,400', 'press 2 301,400', 'release 2 301,400'] },
    { send: [move(640, 480)], want: ['motion 640,480'] },
    {
      send: [input({ action: 'mouse_down', x: 10, y: 20, button: 'left' }), move(250, 300), input({ action: 'mouse_up', x: 500, y: 600, button: 'left' })],
      want: ['motion 10,20', 'press 1 10,20', 'motion 250,300', 'motion 500,600', 'release 1 500,600'],
    },
  ];
  for (const c of cases) assert.deepEqual(await perform(c.send), c.want, JSON.stringify(c.send));
});

test('the wheel turns a third of the delta in lines, at least one, vertical before horizontal', async () => {
  const table = [[5, 1], [-5, -1], [6, 2], [-7, -2], [2, 1], [-1, -1], [0, 0]];
  const from = host.mark();
  const got = await buttons([...table.map(([dy]) => wheel(0, dy)), wheel(4, -7)]);
  assert.deepEqual(got, [...table.flatMap(([, lines]) => verticalClicks(lines)), ...verticalClicks(-2), ...horizontalClicks(1)]);
  const want = [];
  for (const [dy, lines] of table) {
    want.push(`[InputController] MouseScroll: delta_x=0, delta_y=${dy}`);
    if (dy !== 0) want.push(`[InputController] Scrolling vertical: ${lines} lines`);
  }
  want.push('[InputController] MouseScroll: delta_x=4, delta_y=-7', '[InputController] Scrolling vertical: -2 lines',
    '[InputController] Scrolling horizontal: 1 lines');
  assert.deepEqual(await controllerLines(from, 'Scrolling horizontal: 1 lines'), want);
});

test('scroll requests by direction; an unknown direction injects nothing', async () => {
  const from = host.mark();
  const scroll = (direction, amount) => ({ type: 'scroll', direction, amount });
  const got = await buttons([scroll('up', 6), scroll('down', 3), scroll('left', 3), scroll('right', 3), scroll('Up', 3)]);
  assert.deepEqual(got, [...verticalClicks(2), ...verticalClicks(-1), ...horizontalClicks(1), ...horizontalClicks(-1)]);
  await host.waitFor('Unknown scroll direction: Up', { from, stream: 'stderr' });
  await host.waitFor('Scroll: Up by 3', { from, stream: 'stdout' });
});

test('a huge wheel delta turns the wheel a bounded number of clicks and the next event follows', async () => {
  const from = host.mark();
  const got = await buttons([wheel(-2147483648, 2147483647)]);
  assert.deepEqual(got, [...clicks(5, 1000), ...clicks(6, 1000)]);
  assert.deepEqual(await controllerLines(from, 'Scrolling horizontal: '), [
    '[InputController] MouseScroll: delta_x=-2147483648, delta_y=2147483647',
    '[InputController] Scrolling vertical: 715827882 lines',
    '[InputController] Scrolling horizontal: -715827882 lines',
  ]);
});

test('keys and combinations; names outside the tables do nothing', async () => {
  const from = host.mark();
  const ctrlC = ['key+ Control_L', 'key+ c', 'key- c', 'key- Control_L'];
  const cases = [
    ['ctrl+c', ctrlC],
    ['CTRL+c', ctrlC],
    ['control+c', ctrlC],
    ['ctrl+Enter', ['key+ Control_L', 'key+ Return', 'key- Return', 'key- Control_L']],
    ['ENTER', ['key+ Return', 'key- Return']],
    ['ctrl+é', []], // a key part of two bytes
    ['hyper+a', []], // no modifier
    ['a', []], // a single letter alone is no key name
    ['ctrl+shift+t', []], // two plus signs
  ];
  for (const [k, want] of cases) assert.deepEqual(await perform([key(k)]), want, k);
  assert.deepEqual(await inputErrorsSince(from), []);
});

test('ASCII text is typed in order, with Return for a newline and Shift where needed', async () => {
  const from = host.mark();
  const cases = [
    ['hi\nthere', ['h', 'i', 'Return', 't', 'h', 'e', 'r', 'e'].flatMap((k) => [`key+ ${k}`, `key- ${k}`])],
    ['A!', ['key+ Shift_L', 'key+ a', 'key- a', 'key- Shift_L', 'key+ Shift_L', 'key+ 1', 'key- 1', 'key- Shift_L']],
  ];
  for (const [text, want] of cases) assert.deepEqual(await perform([type(text)]), want, JSON.stringify(text));
  assert.deepEqual(await inputErrorsSince(from), []);
});

test('text beyond ASCII reaches the clipboard exactly and is pasted with Control+V; a NUL is refused', async () => {
  const text = "l'été d’août, ‘x’";
  assert.deepEqual(await perform([type(text)]), ['key+ Control_L', 'key+ v', 'key- v', 'key- Control_L']);
  const clipboard = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
  assert.equal(clipboard(), text);
  // A NUL is refused beyond ASCII as in ASCII: nothing is pasted and the clipboard stays.
  const from = host.mark();
  assert.deepEqual(await perform([type('é\u0000x')]), []);
  await host.waitFor('Input error: the text contained a null byte', { from, stream: 'stderr' });
  assert.equal(clipboard(), text);
});

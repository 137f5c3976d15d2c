// Differential check of the provider event-stream framing against
// eventsource-parser. Conforming streams must give equal payload lists under
// random chunkings (bytes decoded with a streaming TextDecoder on the parser's
// side); a second corpus pins each of the framing's six known departures.
//
//   node framing-diff.mjs <path to provider-framing-tool>
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { createParser } from 'eventsource-parser';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node framing-diff.mjs <provider-framing-tool>');
  process.exit(2);
}

// A small seeded generator, so that a failure can be replayed.
let seed = 0x2026_1214;
function random() {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return seed / 2 ** 32;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const int = (n) => Math.floor(random() * n);

const words = ['hello', 'wörld', '你好', '🙂', 'a"b', 'x\\y', 'tab\there', ' '];
function jsonValue() {
  const obj = {};
  const n = 1 + int(3);
  for (let i = 0; i < n; i++) obj[`k${i}`] = pick([int(1000), pick(words), { inner: pick(words) }, [1, 2]]);
  return JSON.stringify(obj);
}

function conformingStream() {
  const nl = random() < 0.5 ? '\n' : '\r\n';
  const events = [];
  let body = '';
  const count = 1 + int(12);
  for (let i = 0; i < count; i++) {
    if (random() < 0.3) body += `: keep-alive ${i}${nl}`;
    if (random() < 0.4) body += `event: ${pick(['message', 'delta', 'ping'])}${nl}`;
    if (random() < 0.3) body += `id: ${i}${nl}`;
    if (random() < 0.2) body += `retry: ${1000 + i}${nl}`;
    const data = jsonValue();
    body += (random() < 0.5 ? 'data: ' : 'data:') + data + nl + nl;
    events.push(data);
    if (random() < 0.2) body += `: comment${nl}${nl}`;
  }
  return { body, events };
}

function randomCuts(bytes) {
  const cuts = [];
  const n = int(10);
  for (let i = 0; i < n; i++) cuts.push(int(bytes.length + 1));
  if (random() < 0.3) for (let i = 1; i < bytes.length; i++) cuts.push(i);
  return [...new Set(cuts)].sort((a, b) => a - b);
}

// eventsource-parser over the same byte pieces.
function referencePayloads(bytes, cuts) {
  const out = [];
  const parser = createParser({ onEvent: (event) => out.push(event.data) });
  const decoder = new TextDecoder();
  let start = 0;
  for (const cut of [...cuts, bytes.length]) {
    parser.feed(decoder.decode(bytes.subarray(start, cut), { stream: true }));
    start = cut;
  }
  parser.feed(decoder.decode());
  return out;
}

function ours(cases) {
  const input = JSON.stringify(cases.map((c) => ({ body: c.body, cuts: c.cuts })));
  return JSON.parse(execFileSync(tool, { input, maxBuffer: 64 * 1024 * 1024 }).toString('utf8'));
}

// Byte offsets must be byte offsets: the tool receives the body as text and
// cuts its UTF-8 bytes.
const conforming = [];
for (let i = 0; i < 300; i++) {
  const { body, events } = conformingStream();
  const bytes = Buffer.from(body, 'utf8');
  for (let k = 0; k < 4; k++) conforming.push({ body, bytes, events, cuts: randomCuts(bytes) });
}

let failed = 0;
const results = ours(conforming);
conforming.forEach((c, i) => {
  const reference = referencePayloads(c.bytes, c.cuts);
  try {
    assert.deepEqual(reference, c.events);
    assert.deepEqual(results[i], reference);
  } catch (error) {
    failed += 1;
    if (failed < 5) console.log(`FAIL conforming case ${i}: ${JSON.stringify(c.body)} cuts ${c.cuts}\n${error.message}`);
  }
});
console.log(`${conforming.length - failed}/${conforming.length} conforming cases equal`);

// The six departures, each under several chunkings: [name, body, reference, ours].
const departures = [
  ['lone CR is no line end', 'data: {"a":1}\r\rdata: {"b":2}\r\r\n', ['{"a":1}', '{"b":2}'], ['{"a":1}\r\rdata: {"b":2}']],
  ['data lines are not joined', 'data: a\ndata: b\n\n', ['a\nb'], ['a', 'b']],
  ['values are trimmed on both sides', 'data:  x  \n\n', [' x  '], ['x']],
  ['raw JSON lines are payloads', '{"a":1}\n\n', [], ['{"a":1}']],
  ['the unterminated last event is delivered', 'data: x\n\ndata: y', ['x'], ['x', 'y']],
  ['a leading byte-order mark loses the first event', '\uFEFFdata: a\n\ndata: b\n\n', ['a', 'b'], ['b']],
];
const departureCases = [];
for (const [name, body, reference, expected] of departures) {
  const bytes = Buffer.from(body, 'utf8');
  for (let k = 0; k < 8; k++) departureCases.push({ name, body, bytes, reference, expected, cuts: k === 0 ? [] : randomCuts(bytes) });
}
const departureResults = ours(departureCases);
departureCases.forEach((c, i) => {
  try {
    assert.deepEqual(referencePayloads(c.bytes, c.cuts), c.reference, 'eventsource-parser');
    assert.deepEqual(departureResults[i], c.expected, 'framing');
  } catch (error) {
    failed += 1;
    console.log(`FAIL departure "${c.name}" cuts ${c.cuts}: ${error.message}`);
  }
});
console.log(failed === 0 ? 'framing matches eventsource-parser on conforming streams; six departures pinned' : `${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

// The Node peer of the decoding benchmark: eventsource-parser's feed() with
// a streaming TextDecoder, JSON.parse of every payload and the read of the
// delta's text, over the same chat stream and piece sizes.
// Prints one JSON line per piece size: {piece, mbPerSec, eventsPerSec}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [file, modules] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { createParser } = await import(require.resolve('eventsource-parser'));

const bytes = readFileSync(file);
for (const piece of [64, 1024, 16384]) {
  let best = Infinity;
  let events = 0;
  for (let round = 0; round < 5; round++) {
    events = 0;
    let kept = 0;
    const parser = createParser({
      onEvent: (event) => {
        if (event.data === '[DONE]') return;
        const chunk = JSON.parse(event.data);
        const delta = chunk.choices?.[0]?.delta;
        const text = delta?.reasoning_content || delta?.content;
        if (typeof text === 'string' && text.length > 0) {
          kept += text.length;
          events += 1;
        }
      },
    });
    const decoder = new TextDecoder();
    const start = process.hrtime.bigint();
    for (let at = 0; at < bytes.length; at += piece) {
      parser.feed(decoder.decode(bytes.subarray(at, at + piece), { stream: true }));
    }
    parser.feed(decoder.decode());
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.min(best, seconds);
    if (kept === 0) throw new Error('no text read');
  }
  console.log(JSON.stringify({ piece, mbPerSec: bytes.length / best / 1e6, eventsPerSec: events / best }));
}

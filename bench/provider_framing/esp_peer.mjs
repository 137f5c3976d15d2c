// The Node peer of the framing benchmark: eventsource-parser's feed() with a
// streaming TextDecoder over the same generated streams and piece sizes.
// Prints one JSON line per case: {dialect, piece, mbPerSec, eventsPerSec}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [dir, modules] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { createParser } = await import(require.resolve('eventsource-parser'));

for (const dialect of ['chat', 'messages']) {
  const bytes = readFileSync(join(dir, `${dialect}.sse`));
  for (const piece of [64, 1024, 16384]) {
    let best = Infinity;
    let events = 0;
    for (let round = 0; round < 5; round++) {
      events = 0;
      const parser = createParser({ onEvent: () => { events += 1; } });
      const decoder = new TextDecoder();
      const start = process.hrtime.bigint();
      for (let at = 0; at < bytes.length; at += piece) {
        parser.feed(decoder.decode(bytes.subarray(at, at + piece), { stream: true }));
      }
      parser.feed(decoder.decode());
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      best = Math.min(best, seconds);
    }
    console.log(JSON.stringify({ dialect, piece, mbPerSec: bytes.length / best / 1e6, eventsPerSec: events / best }));
  }
}

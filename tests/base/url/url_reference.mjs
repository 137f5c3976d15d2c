// Reads one JSON case per line and writes the browser's view of each as one
// JSON line: {"input": ..., "base": ... or null} is parsed with URL;
// {"form": ...} is parsed with URLSearchParams, and its pairs serialised
// again.
import { createInterface } from 'node:readline';

const keys = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];
const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  if (!line) continue;
  const { input, base, form } = JSON.parse(line);
  let result;
  if (form !== undefined) {
    const pairs = [...new URLSearchParams(form)];
    out.push(JSON.stringify({ pairs, serialized: new URLSearchParams(pairs).toString() }));
    continue;
  }
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    result = { ok: true };
    for (const k of keys) result[k] = url[k];
  } catch {
    result = { ok: false };
  }
  out.push(JSON.stringify(result));
}
process.stdout.write(out.join('\n') + '\n');

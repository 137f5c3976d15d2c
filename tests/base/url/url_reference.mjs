// Reads one JSON case per line ({"input": ..., "base": ... or null}) and
// writes the browser URL parser's view of each as one JSON line.
import { createInterface } from 'node:readline';

const keys = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];
const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  if (!line) continue;
  const { input, base } = JSON.parse(line);
  let result;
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

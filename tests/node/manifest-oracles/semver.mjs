// Answers version questions with the npm semver package: reads
// {valid: [text], compare: [[a, b]], satisfies: [[range, version]]} from the
// file named by the first argument and writes the answers, in the same
// order, to the second.
import { readFileSync, writeFileSync } from 'node:fs';
import semver from 'semver';

const ask = JSON.parse(readFileSync(process.argv[2], 'utf8'));
writeFileSync(
  process.argv[3],
  JSON.stringify({
    valid: ask.valid.map((v) => semver.valid(v) !== null),
    compare: ask.compare.map(([a, b]) => semver.compare(a, b)),
    satisfies: ask.satisfies.map(([range, v]) => semver.satisfies(v, range)),
  }),
);

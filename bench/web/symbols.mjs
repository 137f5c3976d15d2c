// The breadcrumb symbol extractor on a generated 900,000-character C++ file:
// the median time of `extractDocumentSymbols` at most 3x the median time of
// splitting the same text into lines with /\r\n|\r|\n/, in the same run.
// usage: node bench/web/symbols.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";

const TARGET_LENGTH = 900_000;
const ROUNDS = 31;
const BOUND = 3;
const here = path.dirname(new URL(import.meta.url).pathname);
const web = path.resolve(here, "../../web");
const require = createRequire(path.join(web, "package.json"));
const { build } = require("rolldown");

const out = mkdtempSync(path.join(tmpdir(), "brackwen-bench-symbols-"));
let ok = false;
try {
  const file = path.join(out, "symbols.mjs");
  await build({
    input: path.join(web, "src/features/breadcrumbs/model/symbols.ts"),
    output: { file, format: "esm" },
    logLevel: "silent",
  });
  const { extractDocumentSymbols } = await import(pathToFileURL(file).href);

  // A source file of ordinary shape: namespaces, classes and free functions
  // whose long bodies hold calls, control blocks, string and character
  // literals, line and block comments; CRLF and LF line ends mixed. About 200
  // declarations in all, so the extractor walks the whole text (the brace
  // depth of every line) without reaching the 240-symbol cap.
  const lines = [];
  let length = 0;
  let index = 0;
  const push = (line) => {
    lines.push(line);
    length += line.length + 1;
  };
  const body = (seed) => {
    for (let step = 0; step < 250; step += 1) {
      const n = seed * 131 + step;
      switch (step % 11) {
        case 0:
          push(`    if (count_${n % 7} > limit && !items.empty()) {`);
          break;
        case 1:
          push(`        total += items[${n % 13}].weight * factor;`);
          break;
        case 2:
          push("    }");
          break;
        case 3:
          push(`    log.write("step ${n}: {} of {}", total, limit); // progress`);
          break;
        case 4:
          push(`    for (std::size_t i = 0; i < values.size(); ++i) {`);
          break;
        case 5:
          push(`        values[i] = transform(values[i], '${String.fromCharCode(97 + (n % 26))}');`);
          break;
        case 6:
          push("    }");
          break;
        case 7:
          push(`    /* keep the cached result of round ${n} */`);
          break;
        case 8:
          push(`    auto result_${n % 5} = compute(values, options.depth + ${n % 9});`);
          break;
        case 9:
          push(`    buffer.append(result_${n % 5}.name());\r`);
          break;
        default:
          push("");
      }
    }
  };
  while (length < TARGET_LENGTH) {
    push(`namespace module${index} {`);
    push("");
    push(`class Engine${index} : public Base {`);
    push(" public:");
    push(`  int Engine${index}::compute(const Values& values, const Options& options) const override {`);
    body(index * 3);
    push("    return total;");
    push("  }");
    push("};");
    push("");
    push(`static std::string describe_${index}(const Engine${index}& engine, int level)`);
    push("{");
    body(index * 3 + 1);
    push("    return buffer;");
    push("}");
    push("");
    push(`}  // namespace module${index}`);
    push("");
    index += 1;
  }
  const text = lines.join("\n").slice(0, TARGET_LENGTH);
  const document = { content: text, languageId: "cpp", treeSitterGrammar: "cpp" };

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  // Rounds alternate between the two, each after a collection, so that load
  // from other processes and garbage left by one weigh on both alike.
  setFlagsFromString("--expose-gc");
  const collect = runInNewContext("gc");
  const timed = (run) => {
    collect();
    const start = process.hrtime.bigint();
    run();
    return Number(process.hrtime.bigint() - start) / 1e6;
  };
  let symbols = 0;
  let lineCount = 0;
  const splitLines = () => {
    lineCount = text.split(/\r\n|\r|\n/).length;
  };
  const extractSymbols = () => {
    symbols = extractDocumentSymbols(document).length;
  };
  for (let round = 0; round < 3; round += 1) {
    splitLines();
    extractSymbols();
  }
  const splitSamples = [];
  const extractSamples = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    splitSamples.push(timed(splitLines));
    extractSamples.push(timed(extractSymbols));
  }
  const split = median(splitSamples);
  const extract = median(extractSamples);
  const ratio = extract / split;
  console.log(`text: ${text.length} characters, ${lineCount} lines, ${symbols} top-level symbols`);
  console.log(`split into lines: ${split.toFixed(2)} ms (median of ${ROUNDS})`);
  console.log(`extractDocumentSymbols: ${extract.toFixed(2)} ms (median of ${ROUNDS})`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND})`);
  ok = ratio <= BOUND;
  if (!ok) console.error("FAIL: the extractor exceeds its bound");
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);

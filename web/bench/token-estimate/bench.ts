// The context meter's token estimate on 1, 4 and 16 MiB of mixed text (code,
// English prose, Chinese, kana, Hangul, emoji and White_Space of several
// kinds): time per MiB at each size, which must stay within 1.2x across the
// sizes, and throughput against `TextEncoder.encode` over the same text in
// the same run, which must be at least 0.5x. Run by bench/token-estimate.sh.
import { estimateTextTokens } from "../../src/features/agent/model/budget/tokens";

const MIB = 1024 * 1024;
const SIZES = [1, 4, 16];
const ROUNDS = 7;
const SIZE_BOUND = 1.2;
const ENCODER_BOUND = 0.5;

const PIECES = [
  "const total = items.reduce((sum, item) => sum + item.price * item.count, 0);\n",
  "The estimate counts words and characters cheaply before a request is sent. ",
  "上下文窗口的使用情况会在发送前估算，超过阈值时自动压缩。",
  "ひらがなとカタカナ、そして漢字。",
  "한국어 문장도 섞여 있습니다. ",
  "emoji 😀🚀 and symbols → ≤ ≥ ",
  "\tindented_line_with_snake_case_identifiers = 42\u3000\u00a0\u0085\n",
];

/** A text of `mib` MiB of UTF-16 code units (2 bytes each) cycling through the pieces. */
function mixedText(mib: number): string {
  const units = (mib * MIB) / 2;
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < units; i += 1) {
    const piece = PIECES[(i * 7 + (i >> 3)) % PIECES.length];
    parts.push(piece);
    length += piece.length;
  }
  return parts.join("").slice(0, units);
}

function elapsed(run: () => unknown): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

const encoder = new TextEncoder();
let sink = 0;
// Warm both paths up so that the first size is not measured cold.
const warm = mixedText(1);
for (let i = 0; i < 3; i += 1) sink += estimateTextTokens(warm) + encoder.encode(warm).length;

// Rounds run every size in turn, so that all sizes see the same machine; the
// best time of each is kept.
const texts = SIZES.map(mixedText);
const estimateBest = SIZES.map(() => Infinity);
const encodeBest = SIZES.map(() => Infinity);
for (let round = 0; round < ROUNDS; round += 1) {
  texts.forEach((text, i) => {
    estimateBest[i] = Math.min(estimateBest[i], elapsed(() => (sink += estimateTextTokens(text))));
    encodeBest[i] = Math.min(encodeBest[i], elapsed(() => (sink += encoder.encode(text).length)));
  });
}
const rows = SIZES.map((mib, i) => ({
  mib,
  perMib: estimateBest[i] / mib,
  throughputRatio: encodeBest[i] / estimateBest[i],
}));

for (const row of rows) {
  console.log(
    `${String(row.mib).padStart(2)} MiB: estimateTextTokens ${row.perMib.toFixed(2)} ms per MiB, ` +
      `throughput ${row.throughputRatio.toFixed(2)}x of TextEncoder.encode`,
  );
}
const perMib = rows.map((row) => row.perMib);
const spread = Math.max(...perMib) / Math.min(...perMib);
const worstRatio = Math.min(...rows.map((row) => row.throughputRatio));
const ok = spread <= SIZE_BOUND && worstRatio >= ENCODER_BOUND;
console.log(`checksum ${sink % 1000}`);
console.log(`time per MiB spread ${spread.toFixed(2)} (bound ${SIZE_BOUND}): ${spread <= SIZE_BOUND ? "within" : "OVER"}`);
console.log(
  `lowest throughput ratio ${worstRatio.toFixed(2)} (bound ${ENCODER_BOUND}): ${worstRatio >= ENCODER_BOUND ? "within" : "UNDER"}`,
);
process.exitCode = ok ? 0 : 1;

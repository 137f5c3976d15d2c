// Catalogue search against the plainest filter a user could write: over
// 6,000 generated records, 200 queries, the median time of one query of
// `searchModelCatalogEntries` and of `Array.filter` with `includes` over the
// same normalised ids, in the same run. Run by bench/model-catalog.sh.
import { normalizeCatalogText, searchModelCatalogEntries } from "../../src/workbench/ai-settings/model/catalog/search";
import type { ModelCatalogEntry } from "../../src/workbench/ai-settings/model/catalog/types";

const RECORDS = 6000;
const QUERIES = 200;
const ROUNDS = 3;
const BOUND = 3;

// A small deterministic generator, so that every run measures the same lists.
function generator(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(20261215);
const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)];

const PROVIDERS = [
  "openai", "anthropic", "google", "xai", "deepseek", "mistral", "cohere", "groq", "togetherai", "fireworks-ai",
  "openrouter", "azure", "amazon-bedrock", "vertex", "deepinfra", "perplexity", "zhipuai", "moonshotai", "alibaba",
  "baseten", "cerebras", "nebius", "novita", "hyperbolic", "lambda", "sambanova", "upstage", "inference", "venice",
  "chutes", "github-models", "huggingface", "nvidia", "ollama-cloud", "requesty", "vercel", "wandb", "morph", "lmstudio",
  "synthetic",
];
const FAMILIES = [
  "gpt", "claude", "gemini", "llama", "qwen", "mistral", "deepseek", "glm", "kimi", "grok", "phi", "command",
  "gemma", "codestral", "nemotron", "hermes", "yi", "minimax", "ernie", "olmo",
];
const VARIANTS = ["instruct", "chat", "mini", "pro", "flash", "turbo", "vision", "coder", "preview", "latest", "thinking"];

function generateRecords(): ModelCatalogEntry[] {
  const records: ModelCatalogEntry[] = [];
  for (let i = 0; i < RECORDS; i++) {
    const providerId = PROVIDERS[i % PROVIDERS.length];
    const family = pick(FAMILIES);
    const version = `${1 + Math.floor(random() * 5)}.${Math.floor(random() * 10)}`;
    const variant = pick(VARIANTS);
    const size = random() < 0.4 ? `-${pick(["8b", "32b", "70b", "405b", "a3b"])}` : "";
    const prefix = random() < 0.3 ? `${pick(PROVIDERS)}/` : "";
    const id = `${prefix}${family}-${version}-${variant}${size}-${i.toString(36)}`;
    records.push({
      providerId,
      providerName: providerId.replace(/(^|-)([a-z])/g, (_m, dash: string, c: string) => `${dash ? " " : ""}${c.toUpperCase()}`),
      id,
      name: `${family.toUpperCase()} ${version} ${variant}${size.replace("-", " ")}`,
      family: `${family}-${variant}`,
      context: 128000,
      output: 8192,
      reasoning: random() < 0.5,
      reasoningEfforts: [],
      toolCall: true,
      attachment: false,
      inputModalities: ["text"],
    });
  }
  return records;
}

function generateQueries(records: ModelCatalogEntry[]): string[] {
  const queries: string[] = [];
  for (let i = 0; i < QUERIES; i++) {
    const kind = i % 5;
    const record = pick(records);
    if (kind === 0) queries.push(pick(FAMILIES));
    else if (kind === 1) queries.push(`${pick(FAMILIES)} ${pick(VARIANTS)}`);
    else if (kind === 2) queries.push(record.id.slice(0, 4 + Math.floor(random() * 8)));
    else if (kind === 3) queries.push(`${record.name.split(" ")[0]}_${record.name.split(" ")[1]}`);
    else queries.push(pick(["zz-nothing", "claude_3:5", "gpt 4o", "llama 70b", "qwen coder", "flash"]));
  }
  return queries;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Microseconds of one call, from enough repetitions to rise above the clock's grain. */
function timeOne(run: () => unknown): number {
  let repetitions = 1;
  for (;;) {
    const start = performance.now();
    for (let i = 0; i < repetitions; i++) run();
    const elapsed = performance.now() - start;
    if (elapsed >= 2) return (elapsed * 1000) / repetitions;
    repetitions *= 2;
  }
}

const records = generateRecords();
const queries = generateQueries(records);
const normalizedIds = records.map((record) => normalizeCatalogText(record.id));
let sink = 0;

// The search's own index is built by the first call, as the panel's first search does.
sink += searchModelCatalogEntries(records, "warm up").length;
const searchTimes: number[][] = queries.map(() => []);
const filterTimes: number[][] = queries.map(() => []);
for (let round = 0; round < ROUNDS; round++) {
  queries.forEach((query, q) => {
    const needle = normalizeCatalogText(query);
    // The two alternate query by query, so that both see the same machine.
    searchTimes[q].push(timeOne(() => (sink += searchModelCatalogEntries(records, query, 12).length)));
    filterTimes[q].push(timeOne(() => (sink += normalizedIds.filter((id) => id.includes(needle)).length)));
  });
}
const searchMedian = median(searchTimes.map((times) => Math.min(...times)));
const filterMedian = median(filterTimes.map((times) => Math.min(...times)));
const ratio = searchMedian / filterMedian;
console.log(`records ${RECORDS}, queries ${QUERIES}, best of ${ROUNDS} rounds per query (checksum ${sink % 1000})`);
console.log(`searchModelCatalog median ${searchMedian.toFixed(1)} us per query`);
console.log(`Array.filter + includes median ${filterMedian.toFixed(1)} us per query`);
console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
process.exitCode = ratio <= BOUND ? 0 : 1;

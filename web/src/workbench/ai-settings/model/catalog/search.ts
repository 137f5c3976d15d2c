// Searching and matching the model catalogue. Plain TypeScript over any list
// of records, so that the benchmark can run it on generated lists.
import type { ModelCatalogEntry } from "./types";

/** Added to every score of a provider's records, and the first key of exact matching. */
export const MODEL_CATALOG_PROVIDER_RANKING: Readonly<Record<string, number>> = {
  "openai-codex": 50,
  openai: 30,
  anthropic: 28,
  google: 26,
  xai: 24,
  deepseek: 22,
  mistral: 20,
  cohere: 18,
  groq: 16,
  togetherai: 14,
  fireworks: 12,
  "fireworks-ai": 12,
};
const RECORD_BONUS: Readonly<Record<string, number>> = { "openai-codex/gpt-5.6-sol": 10 };

// Ties are ordered the same way in Node, Chromium and WebKitGTK.
const collator = new Intl.Collator("en");

export function modelCatalogFullId(entry: Pick<ModelCatalogEntry, "providerId" | "id">): string {
  return `${entry.providerId}/${entry.id}`;
}

function providerRank(providerId: string): number {
  return Object.hasOwn(MODEL_CATALOG_PROVIDER_RANKING, providerId) ? MODEL_CATALOG_PROVIDER_RANKING[providerId] : 0;
}

/** Lower case, "_" and ":" runs as "-", other characters as blanks, blanks collapsed. */
export function normalizeCatalogText(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[_:]+/g, "-")
    .replace(/[^a-z0-9./-]+/g, " ")
    .trim();
}

export function catalogQueryTokens(query: string): string[] {
  const normalized = normalizeCatalogText(query);
  return normalized === "" ? [] : normalized.split(" ");
}

const FIELD_WEIGHTS = [120, 110, 90, 80, 35, 30] as const;

type Indexed = {
  entry: ModelCatalogEntry;
  base: number;
  // id, name, family, full id, provider name, provider id; normalised.
  fields: string[];
  // The characters each field holds (see `characterMask`), so that a field
  // without all of a token's characters is passed over without a search.
  masks: number[];
  // The union of the field masks.
  mask: number;
  tieKey: string;
};

// One bit per letter, and one bit shared by the digits and by ".", "/" and
// "-" each (a normalised text holds nothing else but blanks).
function characterBit(code: number): number {
  if (code >= 97 && code <= 122) return 1 << (code - 97);
  if (code >= 48 && code <= 57) return 1 << (26 + ((code - 48) % 3));
  if (code === 46) return 1 << 29;
  if (code === 47) return 1 << 30;
  return code === 45 ? 1 << 31 : 0;
}

function characterMask(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) mask |= characterBit(text.charCodeAt(i));
  return mask;
}

const indexes = new WeakMap<readonly ModelCatalogEntry[], Indexed[]>();

function indexOf(entries: readonly ModelCatalogEntry[]): Indexed[] {
  let index = indexes.get(entries);
  if (!index) {
    index = entries.map((entry) => {
      const fullId = modelCatalogFullId(entry);
      const fields = [entry.id, entry.name, entry.family, fullId, entry.providerName, entry.providerId].map(
        normalizeCatalogText,
      );
      const masks = fields.map(characterMask);
      return {
        entry,
        base: providerRank(entry.providerId) + (RECORD_BONUS[fullId] ?? 0),
        fields,
        masks,
        mask: masks.reduce((all, mask) => all | mask, 0),
        tieKey: `${entry.id} ${entry.providerId}`,
      };
    });
    indexes.set(entries, index);
  }
  return index;
}

function isSubsequence(token: string, text: string): boolean {
  let at = -1;
  for (let i = 0; i < token.length; i++) {
    at = text.indexOf(token[i], at + 1);
    if (at < 0) return false;
  }
  return true;
}

/** The score of one token on one normalised field. */
export function catalogFieldScore(token: string, field: string, weight: number): number {
  if (field === "") return 0;
  if (field === token) return weight + 40;
  if (field.startsWith(token)) return weight + 25;
  const at = field.indexOf(token);
  if (at < 0) return isSubsequence(token, field) ? Math.floor(weight / 3) : 0;
  for (let from = at; from >= 0; from = field.indexOf(token, from + 1)) {
    const before = field[from - 1];
    if (before === "/" || before === " " || before === "-") return weight + 15;
  }
  return weight;
}

function recordScore(record: Indexed, tokens: string[], tokenMasks: number[]): number {
  let total = record.base;
  for (let t = 0; t < tokens.length; t++) {
    const tokenMask = tokenMasks[t];
    if ((record.mask & tokenMask) !== tokenMask) return 0;
    let best = 0;
    for (let f = 0; f < FIELD_WEIGHTS.length; f++) {
      // A field that lacks one of the token's characters scores 0.
      if ((record.masks[f] & tokenMask) !== tokenMask) continue;
      const score = catalogFieldScore(tokens[t], record.fields[f], FIELD_WEIGHTS[f]);
      if (score > best) best = score;
    }
    if (best === 0) return 0;
    total += best;
  }
  return total;
}

function before(a: { score: number; record: Indexed }, b: { score: number; record: Indexed }): boolean {
  if (a.score !== b.score) return a.score > b.score;
  return collator.compare(a.record.tieKey, b.record.tieKey) < 0;
}

/** The best `limit` records for the query, highest score first. */
export function searchModelCatalogEntries(
  entries: readonly ModelCatalogEntry[],
  query: string,
  limit = 12,
): ModelCatalogEntry[] {
  const tokens = catalogQueryTokens(query);
  if (tokens.length === 0 || limit <= 0) return [];
  // Only the best `limit` are kept, in order, so that the list is never sorted whole.
  const top: { score: number; record: Indexed }[] = [];
  const tokenMasks = tokens.map(characterMask);
  for (const record of indexOf(entries)) {
    const score = recordScore(record, tokens, tokenMasks);
    if (score === 0) continue;
    const hit = { score, record };
    if (top.length === limit && !before(hit, top[top.length - 1])) continue;
    let at = top.length;
    while (at > 0 && before(hit, top[at - 1])) at--;
    top.splice(at, 0, hit);
    if (top.length > limit) top.pop();
  }
  return top.map((hit) => hit.record.entry);
}

/** The record whose id equals the trimmed id, from the best-ranked provider. */
export function findExactModelCatalogEntryIn(
  entries: readonly ModelCatalogEntry[],
  id: string,
): ModelCatalogEntry | undefined {
  const wanted = id.trim();
  if (wanted === "") return undefined;
  let best: ModelCatalogEntry | undefined;
  for (const entry of entries) {
    if (entry.id !== wanted) continue;
    if (
      !best ||
      providerRank(entry.providerId) > providerRank(best.providerId) ||
      (providerRank(entry.providerId) === providerRank(best.providerId) &&
        collator.compare(modelCatalogFullId(entry), modelCatalogFullId(best)) < 0)
    ) {
      best = entry;
    }
  }
  return best;
}

/** 1,250,000 is "1.3M", 1,000,000 "1M", 128,000 "128K", 999 "999". */
export function formatCatalogTokenCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1).replace(/\.0$/, "")}M`;
  if (count >= 1_000) return `${Math.round(count / 1_000)}K`;
  return String(count);
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The meta line of a record: context, output, reasoning and images. */
export function formatCatalogEntryMeta(entry: ModelCatalogEntry, t: Translate): string {
  const parts = [
    entry.context === null
      ? t("settings.model.catalogContextUnknown")
      : t("settings.model.catalogContext", { count: formatCatalogTokenCount(entry.context) }),
  ];
  if (entry.output !== null) parts.push(t("settings.model.catalogOutput", { count: formatCatalogTokenCount(entry.output) }));
  parts.push(t(entry.reasoning ? "settings.model.catalogReasoning" : "settings.model.catalogNoReasoning"));
  if (entry.attachment || entry.inputModalities.includes("image")) parts.push(t("settings.model.catalogImages"));
  return parts.join(" / ");
}

// The cheap token estimate of a request and the statistics the context meter
// shows. Counts are made in one pass over code points so that a large pasted
// text costs no more per character than a small one.
import { isWhiteSpaceCodePoint } from "../../../../shared/model/white-space";

export type ContextTokenStats = {
  usedTokens: number;
  contextTokenLimit: number;
  usageRatio: number;
  shouldAutoCompact: boolean;
};

export const DEFAULT_CONTEXT_TOKEN_LIMIT = 128000;
export const CONTEXT_AUTO_COMPACT_THRESHOLD_RATIO = 0.9;
export const CONTEXT_COMPACT_TARGET_RATIO = 0.75;
export const IMAGE_ATTACHMENT_TOKEN_ESTIMATE = 512;
export const HISTORY_IMAGE_TOKEN_ESTIMATE = 512;
export const FILE_REFERENCE_TOKEN_ESTIMATE = 3000;
export const DIRECTORY_REFERENCE_TOKEN_ESTIMATE = 1200;
export const MINIMUM_HISTORY_TOKEN_BUDGET = 1024;

function isWordUnit(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    (code >= 0x41 && code <= 0x5a) ||
    (code >= 0x61 && code <= 0x7a) ||
    code === 0x5f
  );
}

/**
 * Token estimate of a text: a Han, Hiragana, Katakana or Hangul character
 * counts 1, a run of ASCII letters, digits and underscores counts a quarter of
 * its length rounded up, any other character that is not White_Space counts 1.
 */
export function estimateTextTokens(text: string): number {
  let total = 0;
  let run = 0;
  const length = text.length;
  for (let i = 0; i < length; i += 1) {
    let code = text.charCodeAt(i);
    if (isWordUnit(code)) {
      run += 1;
      continue;
    }
    if (run > 0) {
      total += Math.ceil(run / 4);
      run = 0;
    }
    if (code < 0x80) {
      if (code > 0x20 || code < 0x09 || (code > 0x0d && code < 0x20)) total += 1;
      continue;
    }
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = (code - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
        i += 1;
      }
    }
    // Han, kana and Hangul characters count one each, like every other
    // character outside a word run, so no script lookup is needed.
    if (!isWhiteSpaceCodePoint(code)) total += 1;
  }
  if (run > 0) total += Math.ceil(run / 4);
  return total;
}

export function normalizeContextTokenLimit(limit: unknown): number {
  if (typeof limit === "number" && Number.isFinite(limit) && limit > 0) {
    const whole = Math.floor(limit);
    if (whole > 0) return whole;
  }
  return DEFAULT_CONTEXT_TOKEN_LIMIT;
}

export function contextTokenLimitForModel(model: { contextTokenLimit?: unknown } | null | undefined): number {
  return normalizeContextTokenLimit(model?.contextTokenLimit);
}

export function tokenStats(usedTokens: number, contextTokenLimit: number): ContextTokenStats {
  const usageRatio = contextTokenLimit > 0 ? usedTokens / contextTokenLimit : 0;
  return {
    usedTokens,
    contextTokenLimit,
    usageRatio,
    shouldAutoCompact: usageRatio >= CONTEXT_AUTO_COMPACT_THRESHOLD_RATIO,
  };
}

export function contextTokenStatsForModelLimit(
  stats: ContextTokenStats | null | undefined,
  limit: number,
): ContextTokenStats | null {
  if (!stats) return null;
  if (stats.contextTokenLimit === limit) return stats;
  return tokenStats(Math.max(0, Math.round(stats.usedTokens)), limit);
}

export function contextTokenStatsForPendingRequest(
  estimate: ContextTokenStats,
  stored: ContextTokenStats | null | undefined,
): ContextTokenStats {
  if (stored && stored.usedTokens > estimate.usedTokens) {
    return contextTokenStatsForModelLimit(stored, estimate.contextTokenLimit) ?? estimate;
  }
  return estimate;
}

export function requestInputTokenStatsForDisplay(backend: { usedTokens?: unknown } | null | undefined, limit: number): ContextTokenStats {
  const raw = backend?.usedTokens;
  const used = typeof raw === "number" && Number.isFinite(raw) ? Math.max(0, Math.round(raw)) : 0;
  return tokenStats(used, limit);
}

export type TokenStatsSource = "actual" | "estimate";

/** What a session stores: the backend's own count replaces; an estimate never lowers. */
export function contextTokenStatsForSessionUpdate(
  stored: ContextTokenStats | null | undefined,
  next: ContextTokenStats,
  source: TokenStatsSource,
): ContextTokenStats {
  if (source === "actual") return next;
  return contextTokenStatsForPendingRequest(next, stored);
}

/** Text cut counted in code points, ending with "..." when cut. */
export function truncateText(text: string, limit: number): string {
  const points = Array.from(text);
  if (points.length <= limit) return text;
  if (limit <= 3) return points.slice(0, Math.max(0, limit)).join("");
  return `${points.slice(0, limit - 3).join("")}...`;
}

export function formatTokenCount(tokens: number): string {
  const n = Math.max(0, Math.round(Number.isFinite(tokens) ? tokens : 0));
  if (n < 1000) return `${(Math.floor(n / 100) / 10).toFixed(1)}K`;
  const thousands = (Math.round(n / 100) / 10).toFixed(1);
  return `${thousands.endsWith(".0") ? thousands.slice(0, -2) : thousands}K`;
}

export function formatCompactNumber(value: number): string {
  return Math.max(0, Math.round(value)).toLocaleString("en-US");
}

export function formatContextUsagePercent(ratio: number): string {
  return `${Math.round(Math.max(0, ratio) * 100)}%`;
}

/** The ring's angle: usage capped at 1, in degrees, at least 10. */
export function contextTokenProgressDegrees(ratio: number): number {
  return Math.max(10, Math.min(1, Math.max(0, ratio)) * 360);
}

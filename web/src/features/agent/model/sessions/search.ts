// Session search: matching sessions in recent-activity order and the preview
// line of each, with the matched ranges to highlight.
import type { AgentSession } from "../../../../platform/bridge/records";
import { sortAgentSessionsByRecentActivity } from "./model";

export type HighlightedText = { text: string; marks: [number, number][] };

const PREVIEW_LIMIT = 100;
const BEFORE_MATCH = 30;
const AFTER_MATCH = 60;

const collapse = (text: string) => text.replace(/\s+/gu, " ");

export function normalizeSessionSearchQuery(query: string): string {
  return query.trim().toLowerCase();
}

/** Ranges of every occurrence of `query` (already lower-cased) in `text`, compared lower-cased. */
export function matchRanges(text: string, query: string): [number, number][] {
  if (!query) return [];
  const lower = text.toLowerCase();
  const ranges: [number, number][] = [];
  // Lower-casing may change lengths outside ASCII; ranges are only used when it did not.
  if (lower.length !== text.length) return ranges;
  for (let at = lower.indexOf(query); at >= 0; at = lower.indexOf(query, at + query.length)) {
    ranges.push([at, at + query.length]);
  }
  return ranges;
}

export function searchAgentSessions<T extends AgentSession>(
  sessions: readonly T[],
  query: string,
  displayTitle: (session: T) => string,
): T[] {
  const needle = normalizeSessionSearchQuery(query);
  const sorted = sortAgentSessionsByRecentActivity(sessions);
  if (!needle) return sorted;
  return sorted.filter(
    (session) =>
      displayTitle(session).toLowerCase().includes(needle) ||
      session.messages.some((message) => message.content.toLowerCase().includes(needle)),
  );
}

/** The preview of a result: the last message for an empty query, else the text around the first match. */
export function sessionSearchPreview(session: AgentSession, query: string): HighlightedText {
  const needle = normalizeSessionSearchQuery(query);
  if (!needle) {
    const last = session.messages[session.messages.length - 1];
    const text = collapse(last?.content ?? "").trim();
    return { text: text.length > PREVIEW_LIMIT ? `${text.slice(0, PREVIEW_LIMIT - 3)}...` : text, marks: [] };
  }
  const message = session.messages.find((m) => m.content.toLowerCase().includes(needle));
  if (!message) return { text: "", marks: [] };
  const content = message.content;
  const at = content.toLowerCase().indexOf(needle);
  const start = Math.max(0, at - BEFORE_MATCH);
  const end = Math.min(content.length, at + needle.length + AFTER_MATCH);
  const body = collapse(content.slice(start, end)).trim();
  const text = `${start > 0 ? "…" : ""}${body}${end < content.length ? "…" : ""}`;
  return { text, marks: matchRanges(text, needle) };
}

// The context references of the next request: their ids, how a new one
// enters the list, and which references read back from stored or copied
// messages are accepted.
import type { AgentContextReference } from "../../platform/bridge/records";
import { baseName } from "./paths";

export type AgentPathKind = "file" | "directory";
export type AgentContextDragPayload = { path: string; name: string; kind: AgentPathKind };

/** What an editor reports as its selection; lines and columns count from 1. */
export type SelectionSnapshot = {
  path: string;
  text: string;
  startOffset: number;
  endOffset: number;
  startLine?: number;
  startColumn?: number;
  endLine?: number;
  endColumn?: number;
  truncated?: boolean;
  originalLength?: number;
};

export function pathReference(payload: AgentContextDragPayload): AgentContextReference {
  return {
    id: `${payload.kind}:${payload.path}`,
    kind: payload.kind,
    label: payload.name || baseName(payload.path),
    path: payload.path,
  };
}

export function formatSelectionRange(snapshot: SelectionSnapshot): string {
  if (typeof snapshot.startColumn === "number" && typeof snapshot.endColumn === "number") {
    return `${snapshot.startLine}:${snapshot.startColumn}-${snapshot.endLine}:${snapshot.endColumn}`;
  }
  return `${snapshot.startLine}-${snapshot.endLine}`;
}

export function selectionReference(
  snapshot: SelectionSnapshot,
  tab?: { name: string; languageName?: string } | null,
): AgentContextReference {
  const name = tab?.name || baseName(snapshot.path);
  const label = snapshot.startLine !== undefined ? `${name}:${formatSelectionRange(snapshot)}` : name;
  const reference: AgentContextReference = {
    id: `selection:${snapshot.path}:${snapshot.startOffset}:${snapshot.endOffset}`,
    kind: "selection",
    label,
    path: snapshot.path,
    text: snapshot.text,
  };
  if (tab?.languageName !== undefined) reference.languageName = tab.languageName;
  for (const key of ["startLine", "startColumn", "endLine", "endColumn", "truncated", "originalLength"] as const) {
    if (snapshot[key] !== undefined) (reference as Record<string, unknown>)[key] = snapshot[key];
  }
  return reference;
}

/** The new reference first, replacing one with the same id. */
export function addContextReference(
  list: readonly AgentContextReference[],
  reference: AgentContextReference,
): AgentContextReference[] {
  return [reference, ...list.filter((item) => item.id !== reference.id)];
}

export function removeContextReference(list: readonly AgentContextReference[], id: string): AgentContextReference[] {
  return list.filter((item) => item.id !== id);
}

/** Copies of the given references, the first of equal ids kept. */
export function restoreAgentContextReferences(list: readonly AgentContextReference[]): AgentContextReference[] {
  const seen = new Set<string>();
  const restored: AgentContextReference[] = [];
  for (const reference of list) {
    if (seen.has(reference.id)) continue;
    seen.add(reference.id);
    restored.push({ ...reference });
  }
  return restored;
}

const nonEmptyText = (value: unknown) => typeof value === "string" && value.length > 0;
const optionalText = (value: unknown) => value === undefined || typeof value === "string";
const optionalFinite = (value: unknown) => value === undefined || (typeof value === "number" && Number.isFinite(value));

/** A reference read back from a stored session or a copied message. */
export function isAgentContextReference(value: unknown): value is AgentContextReference {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const r = value as Record<string, unknown>;
  return (
    nonEmptyText(r.id) &&
    (r.kind === "file" || r.kind === "directory" || r.kind === "selection") &&
    nonEmptyText(r.label) &&
    nonEmptyText(r.path) &&
    optionalText(r.text) &&
    optionalText(r.languageName) &&
    ["startLine", "startColumn", "endLine", "endColumn", "originalLength"].every((key) => optionalFinite(r[key])) &&
    (r.truncated === undefined || typeof r.truncated === "boolean")
  );
}

// The mind map document format as far as files need it: recognising a mind
// map text and writing a new document.
export const MIND_MAP_DOCUMENT_FORMAT = "brackwen-mindmap";
export const MIND_MAP_DOCUMENT_VERSION = 1;

export type MindMapNode = { id: string; topic: string; expanded?: boolean; children?: MindMapNode[] };

export type MindMapDocument = {
  format: typeof MIND_MAP_DOCUMENT_FORMAT;
  version: number;
  data: { nodeData: MindMapNode; direction?: number };
};

/** Non-blank text that parses as a JSON object carrying the format tag; the version is not looked at. */
export function isMindMapDocumentContent(text: string): boolean {
  if (text.trim().length === 0) return false;
  try {
    const value = JSON.parse(text) as unknown;
    return typeof value === "object" && value !== null && !Array.isArray(value) && (value as { format?: unknown }).format === MIND_MAP_DOCUMENT_FORMAT;
  } catch {
    return false;
  }
}

function newNodeId(): string {
  const random = globalThis.crypto?.randomUUID?.();
  if (random) return random;
  const suffix = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `mind-${Date.now().toString(36)}-${suffix}`;
}

/** A new map whose root topic is the file name without ".mind.json". */
export function createMindMapDocument(fileName: string): MindMapDocument {
  const topic = fileName.replace(/\.mind\.json$/i, "").trim() || "Mind Map";
  return {
    format: MIND_MAP_DOCUMENT_FORMAT,
    version: MIND_MAP_DOCUMENT_VERSION,
    data: { nodeData: { id: newNodeId(), topic, expanded: true }, direction: 2 },
  };
}

export function serializeMindMapDocument(document: MindMapDocument): string {
  return `${JSON.stringify(document, null, 2)}\n`;
}

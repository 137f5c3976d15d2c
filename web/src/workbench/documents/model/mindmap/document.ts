// The mind map document format: recognising a mind map text, reading it into
// a normalised document, and writing a new one. Only the fields the editor
// understands survive normalisation, each with its proper type, and images
// and styles keep only addresses the page may load (see page-addresses.ts).
import { isPageSafeImageUrl, isPageSafeStyleValue, isWebLink, pageSafeStyle } from "./page-addresses";

export const MIND_MAP_DOCUMENT_FORMAT = "brackwen-mindmap";
export const MIND_MAP_DOCUMENT_VERSION = 1;

export type MindMapTag = string | { text: string; style?: Record<string, string>; className?: string };

export type MindMapNode = {
  id: string;
  topic: string;
  children?: MindMapNode[];
  style?: Record<string, string>;
  tags?: MindMapTag[];
  icons?: string[];
  hyperLink?: string;
  expanded?: boolean;
  direction?: 0 | 1;
  branchColor?: string;
  note?: string;
  metadata?: unknown;
  image?: { url: string; width: number; height: number; fit?: "fill" | "contain" | "cover" };
};

export type MindMapData = {
  nodeData: MindMapNode;
  direction?: number;
  compact?: boolean;
  arrows?: Record<string, unknown>[];
  summaries?: Record<string, unknown>[];
  meta?: Record<string, unknown>;
};

export type MindMapDocument = {
  format: typeof MIND_MAP_DOCUMENT_FORMAT;
  version: number;
  data: MindMapData;
};

export type MindMapParseError = "empty" | "invalidJson" | "invalidFormat" | "unsupportedVersion" | "invalidRoot";

export type MindMapParseResult = { ok: true; document: MindMapDocument } | { ok: false, error: MindMapParseError };

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Non-blank text that parses as a JSON object carrying the format tag; the version is not looked at. */
export function isMindMapDocumentContent(text: string): boolean {
  // Only an object can carry the tag, and only a text that spells it out or
  // holds a \u escape that could: other JSON files (of megabytes, often) are
  // not parsed whole just to find that out.
  const first = text.search(/\S/);
  if (first < 0 || text.charCodeAt(first) !== 0x7b) return false;
  if (!text.includes(MIND_MAP_DOCUMENT_FORMAT) && !text.includes("\\u")) return false;
  try {
    const value = JSON.parse(text) as unknown;
    return isObject(value) && value.format === MIND_MAP_DOCUMENT_FORMAT;
  } catch {
    return false;
  }
}

/**
 * A JSON-safe copy: numbers that are not finite, functions and undefined values
 * vanish (keys dropped, array elements left out); cycles are cut.
 */
export function copyJsonValue(value: unknown, seen: Set<object> = new Set()): unknown {
  if (value === null || typeof value === "string" || typeof value === "boolean") return value;
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "object") return undefined;
  if (seen.has(value)) return undefined;
  seen.add(value);
  let copy: unknown;
  if (Array.isArray(value)) {
    const items: unknown[] = [];
    for (const item of value) {
      const copied = copyJsonValue(item, seen);
      if (copied !== undefined) items.push(copied);
    }
    copy = items;
  } else {
    const object: JsonObject = {};
    for (const [key, item] of Object.entries(value)) {
      const copied = copyJsonValue(item, seen);
      if (copied !== undefined) object[key] = copied;
    }
    copy = object;
  }
  seen.delete(value);
  return copy;
}

/** White space runs become one blank; an empty topic reads "Untitled". */
export function normalizeTopic(topic: string): string {
  return topic.replace(/\s+/g, " ").trim() || "Untitled";
}

/** A style object's string entries that load nothing from elsewhere. */
function styleRecord(value: unknown): Record<string, string> | undefined {
  return isObject(value) ? pageSafeStyle(value) : undefined;
}

function normalizeTag(value: unknown): MindMapTag | null {
  if (typeof value === "string") return value;
  if (!isObject(value) || typeof value.text !== "string") return null;
  const tag: MindMapTag = { text: value.text };
  const style = styleRecord(value.style);
  if (style) tag.style = style;
  if (typeof value.className === "string") tag.className = value.className;
  return tag;
}

const IMAGE_FITS = new Set(["fill", "contain", "cover"]);

function normalizeImage(value: unknown): MindMapNode["image"] | undefined {
  if (!isObject(value) || typeof value.url !== "string" || !isPageSafeImageUrl(value.url)) return undefined;
  const { width, height, fit } = value;
  if (typeof width !== "number" || !Number.isFinite(width) || typeof height !== "number" || !Number.isFinite(height)) return undefined;
  const image: NonNullable<MindMapNode["image"]> = { url: value.url, width, height };
  if (typeof fit === "string" && IMAGE_FITS.has(fit)) image.fit = fit as "fill" | "contain" | "cover";
  return image;
}

/** A node with its typed fields, or null when it lacks a non-empty string id or a string topic. */
export function normalizeMindMapNode(value: unknown): MindMapNode | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id.length === 0 || typeof value.topic !== "string") return null;
  const node: MindMapNode = { id: value.id, topic: normalizeTopic(value.topic) };
  if (Array.isArray(value.children)) {
    const children: MindMapNode[] = [];
    for (const child of value.children) {
      const normalized = normalizeMindMapNode(child);
      if (normalized) children.push(normalized);
    }
    if (children.length > 0) node.children = children;
  }
  const style = styleRecord(value.style);
  if (style) node.style = style;
  if (Array.isArray(value.tags)) {
    const tags = value.tags.map(normalizeTag).filter((tag): tag is MindMapTag => tag !== null);
    node.tags = tags;
  }
  if (Array.isArray(value.icons)) node.icons = value.icons.filter((icon): icon is string => typeof icon === "string");
  // The map draws a node's link as an anchor the user clicks: only a web
  // address is kept, never a script, file or data address.
  if (typeof value.hyperLink === "string" && isWebLink(value.hyperLink)) node.hyperLink = value.hyperLink;
  if (typeof value.expanded === "boolean") node.expanded = value.expanded;
  if (value.direction === 0 || value.direction === 1) node.direction = value.direction;
  if (typeof value.branchColor === "string") node.branchColor = value.branchColor;
  if (typeof value.note === "string") node.note = value.note;
  if (value.metadata !== undefined) {
    const metadata = copyJsonValue(value.metadata);
    if (metadata !== undefined) node.metadata = metadata;
  }
  const image = normalizeImage(value.image);
  if (image) node.image = image;
  return node;
}

function objectList(value: unknown): Record<string, unknown>[] {
  const list: Record<string, unknown>[] = [];
  for (const item of value as unknown[]) {
    const copied = copyJsonValue(item);
    if (!isObject(copied)) continue;
    // An arrow's style is drawn as the line's attributes: a paint server
    // elsewhere is dropped like a node's.
    const style = copied.style;
    if (isObject(style)) {
      for (const key of Object.keys(style)) if (typeof style[key] === "string" && !isPageSafeStyleValue(style[key])) delete style[key];
    }
    list.push(copied);
  }
  return list;
}

/** The map's typed fields, or null when the root is not a valid node. */
export function normalizeMindMapData(value: JsonObject): MindMapData | null {
  const nodeData = normalizeMindMapNode(value.nodeData);
  if (!nodeData) return null;
  const data: MindMapData = { nodeData };
  const { direction } = value;
  if (typeof direction === "number" && Number.isInteger(direction) && direction >= 0 && direction <= 3) data.direction = direction;
  if (typeof value.compact === "boolean") data.compact = value.compact;
  if (Array.isArray(value.arrows)) data.arrows = objectList(value.arrows);
  if (Array.isArray(value.summaries)) data.summaries = objectList(value.summaries);
  if (isObject(value.meta)) data.meta = copyJsonValue(value.meta) as JsonObject;
  return data;
}

export function mindMapDocumentFromData(data: MindMapData): MindMapDocument {
  return { format: MIND_MAP_DOCUMENT_FORMAT, version: MIND_MAP_DOCUMENT_VERSION, data };
}

/** Reads a mind map text into a normalised document, or names what is wrong with it. */
export function parseMindMapDocumentContent(text: string): MindMapParseResult {
  if (text.trim().length === 0) return { ok: false, error: "empty" };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, error: "invalidJson" };
  }
  if (!isObject(value) || value.format !== MIND_MAP_DOCUMENT_FORMAT || !isObject(value.data)) return { ok: false, error: "invalidFormat" };
  if (value.version !== MIND_MAP_DOCUMENT_VERSION) return { ok: false, error: "unsupportedVersion" };
  const data = normalizeMindMapData(value.data);
  if (!data) return { ok: false, error: "invalidRoot" };
  return { ok: true, document: mindMapDocumentFromData(data) };
}

/** A random UUID where the platform has one, else a time-and-random id. */
export function newMindMapNodeId(): string {
  const random = globalThis.crypto?.randomUUID?.();
  if (random) return random;
  const suffix = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `mind-${Date.now().toString(36)}-${suffix}`;
}

/** The file name without a final ".mind.json" (any case), trimmed. */
export function mindMapBaseName(fileName: string): string {
  return fileName.replace(/\.mind\.json$/i, "").trim();
}

/** A new map whose root topic is the file name without ".mind.json". */
export function createMindMapDocument(fileName: string): MindMapDocument {
  const topic = mindMapBaseName(fileName) || "Mind Map";
  return mindMapDocumentFromData({ nodeData: { id: newMindMapNodeId(), topic, expanded: true }, direction: 2 });
}

export function serializeMindMapDocument(document: MindMapDocument): string {
  return `${JSON.stringify(document, null, 2)}\n`;
}

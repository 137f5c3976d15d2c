// Reading a Markdown text into the editor's document and writing it back.
// Reading splits off front matter, parses the rest and normalises the result
// the same way for the live editor and the headless one that computes a
// text's canonical form.
import { Editor, type JSONContent } from "@tiptap/core";
import type { MarkdownManager } from "@tiptap/markdown";
import type { Node as ProseMirrorNode, Schema } from "@tiptap/pm/model";
import { createMarkdownExtensions } from "./extensions";
import { FRONT_MATTER, splitFrontMatter } from "./extensions/verbatim-blocks";
import { writeBlocks, type WrittenMarkdown } from "./written-markdown";

const LIST_ITEMS = new Set(["listItem", "taskItem"]);
const TEXT_BLOCKS_WITH_IMAGES = new Set(["paragraph", "heading"]);

function textNode(node: JSONContent, text: string): JSONContent | null {
  return text === "" ? null : { ...node, text };
}

/** Splits a paragraph (or heading) around the images it holds; one line break beside each image goes. */
function splitAroundImages(block: JSONContent): JSONContent[] {
  const content = block.content ?? [];
  if (!content.some((child) => child.type === "image")) return [block];
  const out: JSONContent[] = [];
  let run: JSONContent[] = [];
  let afterImage = false;
  const flush = (beforeImage: boolean) => {
    const items = [...run];
    if (beforeImage && items.length > 0) {
      const last = items[items.length - 1];
      if (last.type === "text" && /\s$/.test(last.text ?? "")) {
        const trimmed = textNode(last, last.text!.replace(/\s+$/, ""));
        items.splice(items.length - 1, 1, ...(trimmed ? [trimmed] : []));
      } else if (last.type === "hardBreak") items.pop();
    }
    const kept = items.filter((child) => !(child.type === "text" && child.text === ""));
    if (kept.length > 0 && !kept.every((child) => child.type === "text" && child.text!.trim() === "")) {
      out.push({ ...block, content: kept });
    } else if (kept.length > 0 && block.type === "heading") out.push({ ...block, content: kept });
    run = [];
  };
  for (const child of content) {
    if (child.type === "image") {
      flush(true);
      const { marks, ...image } = child;
      const link = marks?.find((mark) => mark.type === "link")?.attrs?.href;
      out.push(typeof link === "string" && link !== "" ? { ...image, attrs: { ...image.attrs, link } } : image);
      afterImage = true;
      continue;
    }
    if (afterImage && run.length === 0) {
      afterImage = false;
      if (child.type === "hardBreak") continue;
      if (child.type === "text" && /^\s/.test(child.text ?? "")) {
        const trimmed = textNode(child, child.text!.replace(/^\s+/, ""));
        if (trimmed) run.push(trimmed);
        continue;
      }
    }
    run.push(child);
  }
  flush(false);
  return out;
}

const STYLE_MARKS = new Set(["bold", "italic", "strike", "underline"]);

function hasCode(node: JSONContent): boolean {
  return (node.marks ?? []).some((mark) => mark.type === "code");
}

/**
 * Settles the white space of a text block the way a second reading would:
 * no blanks at the block's edges or around line breaks, no break at the end,
 * and code text without emphasis marks, which code spans cannot hold.
 */
function tidyTextBlock(block: JSONContent, inCell: boolean): JSONContent {
  if (!block.content) return block;
  // A table cell is written on one line: its breaks become blanks and white space collapses.
  const source = inCell
    ? block.content.filter((child, index) => !(child.type === "hardBreak" && index === 0)).map((child) => (child.type === "hardBreak" ? { type: "text", text: " ", ...(child.marks ? { marks: child.marks } : {}) } : child))
    : block.content;
  let content: JSONContent[] = source.map((child, index) => {
    if (child.type !== "text") return child;
    if (hasCode(child)) {
      // Emphasis that starts or ends inside a code span cannot be written; the code span wins.
      const styles = (child.marks ?? []).filter((mark) => STYLE_MARKS.has(mark.type)).map((mark) => mark.type);
      const splitsCode = [source[index - 1], source[index + 1]].some(
        (neighbour) => neighbour?.type === "text" && hasCode(neighbour) && styles.some((style) => !(neighbour.marks ?? []).some((mark) => mark.type === style)),
      );
      return splitsCode ? { ...child, marks: child.marks!.filter((mark) => !STYLE_MARKS.has(mark.type)) } : child;
    }
    return { ...child, text: inCell ? child.text!.replace(/\s+/g, " ") : child.text!.replace(/[ \t]*\n[ \t]*/g, "\n") };
  });
  // Blanks beside a line break or at the block's edges do not survive a second reading.
  content = content.map((child, index) => {
    if (child.type !== "text") return child;
    let text = child.text!;
    if (index === 0 || content[index - 1].type === "hardBreak") text = text.replace(/^\s+/, "");
    if (content[index + 1]?.type === "hardBreak") text = text.replace(/\s+$/, "");
    return { ...child, text };
  });
  while (content.length > 0) {
    const last = content[content.length - 1];
    if (last.type === "hardBreak") content.pop();
    else if (last.type === "text" && /\s$/.test(last.text!)) {
      content[content.length - 1] = { ...last, text: last.text!.replace(/\s+$/, "") };
      if (content[content.length - 1].text === "") content.pop();
      else break;
    } else break;
  }
  content = content.filter((child) => !(child.type === "text" && child.text === ""));
  if (content.length === 0) {
    const empty = { ...block };
    delete empty.content;
    return empty;
  }
  return { ...block, content };
}

const TABLE_CELLS = new Set(["tableCell", "tableHeader"]);

/** Normalises a parsed document: images out of text blocks, list items starting with a paragraph. */
export function normalizeMarkdownContent(node: JSONContent): JSONContent {
  if (!node.content) return node;
  const inCell = node.type !== undefined && TABLE_CELLS.has(node.type);
  let content: JSONContent[] = [];
  for (const child of node.content) {
    if (child.type && TEXT_BLOCKS_WITH_IMAGES.has(child.type)) content.push(...splitAroundImages(child).map((block) => (block.type === "image" ? block : tidyTextBlock(block, inCell))));
    else content.push(normalizeMarkdownContent(child));
  }
  if (node.type && LIST_ITEMS.has(node.type) && content[0]?.type !== "paragraph") {
    content = [{ type: "paragraph" }, ...content];
  }
  return { ...node, content };
}

/** The editor document of a Markdown text. */
export function readMarkdownContent(manager: MarkdownManager, text: string): JSONContent {
  const { frontMatter, body } = splitFrontMatter(text.startsWith("\uFEFF") ? text.slice(1) : text);
  const parsed = normalizeMarkdownContent(manager.parse(body));
  const content = parsed.content ?? [];
  if (frontMatter !== null) content.unshift({ type: FRONT_MATTER, content: [{ type: "text", text: frontMatter }] });
  return { type: "doc", content: content.length > 0 ? content : [{ type: "paragraph" }] };
}

// The last text read per schema: opening reads the same text for its canonical
// form and for the document, and reading is the slow part.
const lastRead = new WeakMap<Schema, { text: string; node: ProseMirrorNode }>();

/** The document node of a text in a schema; content the schema cannot hold is dropped by its rules. */
export function markdownDocumentNode(schema: Schema, manager: MarkdownManager, text: string): ProseMirrorNode {
  const last = lastRead.get(schema);
  if (last && last.text === text) return last.node;
  const node = schema.nodeFromJSON(readMarkdownContent(manager, text));
  lastRead.set(schema, { text, node });
  return node;
}

export function markdownManagerOf(editor: Editor): MarkdownManager {
  const manager = editor.markdown ?? editor.storage.markdown?.manager;
  if (!manager) throw new Error("The Markdown extension is missing");
  return manager;
}

type TextEncoder = {
  codeTypes: Set<string>;
  encodeTextForMarkdown(text: string, node: JSONContent, parentNode?: JSONContent): string;
};

const guardedManagers = new WeakSet<MarkdownManager>();

/** Plain text with the characters that would make a reader link it escaped: "://" after a scheme and "www.". */
export function escapeBareAddresses(text: string): string {
  return text.replace(/\b((?:https?|ftp):)\/\//gi, "$1\\/\\/").replace(/\b(www)\./gi, "$1\\.");
}

// Reading links bare web addresses, so plain text holding one (text that was
// not a link when read, such as the content of inline HTML) would come back as
// a link. Its text is written with the address's "://" or "www." escaped,
// which reads back as the same characters. Code and link text stay as they are.
function guardBareAddresses(manager: MarkdownManager): void {
  if (guardedManagers.has(manager)) return;
  guardedManagers.add(manager);
  const encoder = manager as unknown as TextEncoder;
  const encode = encoder.encodeTextForMarkdown.bind(manager);
  encoder.encodeTextForMarkdown = (text, node, parentNode) => {
    const out = encode(text, node, parentNode);
    const marks = (node.marks ?? []).map((mark) => (typeof mark === "string" ? mark : mark.type));
    const inCode = (parentNode?.type != null && encoder.codeTypes.has(parentNode.type)) || marks.some((mark) => encoder.codeTypes.has(mark));
    return inCode || marks.includes("link") ? out : escapeBareAddresses(out);
  };
}

/** The whole-document writer of the framework, for JSON documents. */
export function writeMarkdownJson(manager: MarkdownManager, json: JSONContent): string {
  guardBareAddresses(manager);
  return manager.serialize(json);
}

// The Markdown of each top-level block, per writer. Document nodes are
// immutable and an edit keeps every block it did not touch, so writing the
// document after a keystroke renders one block again instead of all of them.
// A top-level block's Markdown depends only on the block and on whether the
// block before it is an empty paragraph (which the paragraph writer marks).
type BlockTexts = { plain?: string; afterEmptyParagraph?: string };
const blockTexts = new WeakMap<MarkdownManager, WeakMap<ProseMirrorNode, BlockTexts>>();

function isEmptyParagraph(node: ProseMirrorNode | null): boolean {
  return node !== null && node.type.name === "paragraph" && node.childCount === 0;
}

function blockMarkdown(manager: MarkdownManager, cache: WeakMap<ProseMirrorNode, BlockTexts>, block: ProseMirrorNode, previous: ProseMirrorNode | null): string {
  const afterEmptyParagraph = isEmptyParagraph(previous);
  const key = afterEmptyParagraph ? "afterEmptyParagraph" : "plain";
  let texts = cache.get(block);
  const known = texts?.[key];
  if (known !== undefined) return known;
  const json = block.toJSON() as JSONContent;
  // The top-level context the whole-document writer gives the block: the
  // document as parent, and the block before it as the previous node.
  const parent: JSONContent = { type: "doc", content: afterEmptyParagraph ? [{ type: "paragraph" }, json] : [json] };
  const text = manager.renderNodeToMarkdown(json, parent, afterEmptyParagraph ? 1 : 0, 0);
  if (!texts) {
    texts = {};
    cache.set(block, texts);
  }
  texts[key] = text;
  return text;
}

// The last output per writer: the next version of the same document takes
// over its untouched blocks and the joined text around the edit.
const lastWritten = new WeakMap<MarkdownManager, WrittenMarkdown>();

/**
 * A document node's Markdown output, written block by block with the blocks'
 * texts kept; its text is the framework's whole-document output.
 */
export function writeMarkdownOutput(manager: MarkdownManager, doc: ProseMirrorNode): WrittenMarkdown {
  guardBareAddresses(manager);
  let cache = blockTexts.get(manager);
  if (!cache) {
    cache = new WeakMap();
    blockTexts.set(manager, cache);
  }
  const texts = cache;
  const written = writeBlocks(doc, (block, previous) => blockMarkdown(manager, texts, block, previous), lastWritten.get(manager) ?? null);
  lastWritten.set(manager, written);
  return written;
}

/**
 * A document's Markdown text. A document node is written block by block with
 * the blocks' texts kept, joined the way the framework joins a document's
 * blocks; the result is the framework's whole-document output.
 */
export function writeMarkdownDocument(manager: MarkdownManager, doc: ProseMirrorNode | JSONContent): string {
  if (!("toJSON" in doc && typeof doc.toJSON === "function")) return writeMarkdownJson(manager, doc as JSONContent);
  const node = doc as ProseMirrorNode;
  if (node.type.name !== "doc") return writeMarkdownJson(manager, node.toJSON() as JSONContent);
  return writeMarkdownOutput(manager, node).text;
}

let headless: Editor | null = null;

/** An editor without a view, with the same extensions as the live one. */
export function headlessMarkdownEditor(): Editor {
  headless ??= new Editor({ extensions: createMarkdownExtensions() });
  return headless;
}

/** The output of a text read by an editor with the shared extensions: the form it would save the text in untouched. */
export function canonicalMarkdownOutput(text: string, editor: Editor = headlessMarkdownEditor()): WrittenMarkdown {
  const manager = markdownManagerOf(editor);
  return writeMarkdownOutput(manager, markdownDocumentNode(editor.schema, manager, text));
}

/**
 * A text read and written again by an editor with the shared extensions (by
 * default a headless one): the form it would save the text in untouched.
 */
export function canonicalMarkdown(text: string, editor: Editor = headlessMarkdownEditor()): string {
  return canonicalMarkdownOutput(text, editor).text;
}

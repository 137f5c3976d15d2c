import type { Element, Nodes, Root } from "hast";
import { urlAttributes } from "html-url-attributes";
import { defaultUrlTransform } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type Processor } from "unified";
import { boundMarkdown, type BoundedMarkdown } from "../../../shared/model/markdown-bounds";

// Model text is untrusted. No raw-HTML plugin runs, so HTML in it becomes
// text; every URL attribute goes through the default URL transform, which
// drops every scheme but http(s), mailto and the chat schemes; images keep
// only data: sources (any other image would be fetched and could carry data
// out in its address); KaTeX runs without trusted commands.

export function isInlineImageSource(src: string): boolean {
  return /^data:image\//i.test(src.trim());
}

export function isWebUrl(href: string): boolean {
  return /^https?:\/\//i.test(href.trim());
}

export function transformMarkdownUrl(url: string, key: string, node: Element): string {
  return key === "src" && node.tagName === "img" && isInlineImageSource(url) ? url : defaultUrlTransform(url);
}

// Math is written only between dollar signs, and the GitHub extensions
// (tables, strike-through, task lists, footnotes, bare web and mail
// addresses) each need one of the characters or sequences below; text
// without them parses without those syntaxes and their passes, which cost
// time on every character and every element while drawing the same.
const GFM_SYNTAX = /[|~@]|:\/\/|www\.|\[\^|\[[ \txX]\]|^[ \t]*:-|^[ \t]*-+:[ \t]*$/im;

export function markdownNeedsMath(text: string): boolean {
  return text.includes("$");
}

type AnyProcessor = Processor<any, any, any, any, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

// One frozen processor per plugin set, built on first use: building one
// attaches every plugin's syntax again, a cost on each parse otherwise.
const processors = new Map<string, AnyProcessor>();

function processorFor(gfm: boolean, math: boolean): AnyProcessor {
  const key = `${gfm ? "g" : ""}${math ? "m" : ""}`;
  let processor = processors.get(key);
  if (!processor) {
    let chain: AnyProcessor = unified().use(remarkParse);
    if (gfm) chain = chain.use(remarkGfm);
    if (math) chain = chain.use(remarkMath);
    chain = chain.use(remarkRehype, { allowDangerousHtml: true });
    if (math) chain = chain.use(rehypeKatex, { throwOnError: false, trust: false });
    processor = chain.freeze();
    processors.set(key, processor);
  }
  return processor;
}

/** Raw HTML becomes its own text, and every URL attribute passes the transform. */
function neutralise(node: Nodes): void {
  if (!("children" in node)) return;
  const children = node.children as Nodes[];
  for (let i = 0; i < children.length; i += 1) {
    const child = children[i];
    if (child.type === "raw") {
      children[i] = { type: "text", value: child.value };
      continue;
    }
    if (child.type === "element") {
      for (const key in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(child.properties, key)) continue;
        const test = urlAttributes[key];
        if (test === null || test.includes(child.tagName)) {
          child.properties[key] = transformMarkdownUrl(String(child.properties[key] || ""), key, child);
        }
      }
    }
    neutralise(child);
  }
}

/** Class of text drawn as it is, past a bound or in place of a tree that could not be built in time. */
export const MARKDOWN_PLAIN_CLASS = "agent-markdown-plain";

// Nodes one group's tree may hold, text nodes included; a larger tree would
// hold the page for seconds while it is drawn, so its text is drawn plain.
export const MARKDOWN_TREE_NODE_LIMIT = 50_000;

function plainParagraph(text: string): Element {
  return { type: "element", tagName: "p", properties: { className: [MARKDOWN_PLAIN_CLASS] }, children: [{ type: "text", value: text }] };
}

/** The tree that draws the text as it is. */
export function plainMarkdownTree(text: string): Root {
  return { type: "root", children: [plainParagraph(text)] };
}

function treeTooLarge(tree: Root): boolean {
  let count = 0;
  const pending: Nodes[] = [tree];
  while (pending.length > 0) {
    const node = pending.pop() as Nodes;
    count += 1;
    if (count > MARKDOWN_TREE_NODE_LIMIT) return true;
    if ("children" in node) for (const child of node.children) pending.push(child as Nodes);
  }
  return false;
}

export type MarkdownTreeOptions = { /** False to read dollar signs as text even where they would be math. */ math?: boolean };

/**
 * Model Markdown parsed into the HTML tree that is drawn, already made safe:
 * the same tree react-markdown builds for the same text and plugins. Past the
 * nesting bounds the text is drawn plain, and so is a group whose tree would
 * be too large to draw.
 */
export function parseMarkdownTree(text: string, options: MarkdownTreeOptions = {}): Root {
  return parseBoundedMarkdownTree(text, boundMarkdown(text), options);
}

/** `parseMarkdownTree` of a text whose bounds were already found (`bounded` is `boundMarkdown(text)`). */
export function parseBoundedMarkdownTree(text: string, bounded: BoundedMarkdown, options: MarkdownTreeOptions = {}): Root {
  const { markdown, rest } = bounded;
  let tree: Root = { type: "root", children: [] };
  if (markdown.trim() !== "") {
    const processor = processorFor(GFM_SYNTAX.test(markdown), options.math !== false && markdownNeedsMath(markdown));
    tree = processor.runSync(processor.parse(markdown)) as Root;
    if (treeTooLarge(tree)) return plainMarkdownTree(text);
    neutralise(tree);
  }
  if (rest !== "") {
    if (tree.children.length > 0) tree.children.push({ type: "text", value: "\n" });
    tree.children.push(plainParagraph(rest));
  }
  return tree;
}

import type { Element, Nodes, Root } from "hast";
import { urlAttributes } from "html-url-attributes";
import { defaultUrlTransform } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type Processor } from "unified";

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

/**
 * Model Markdown parsed into the HTML tree that is drawn, already made safe:
 * the same tree react-markdown builds for the same text and plugins.
 */
export function parseMarkdownTree(text: string): Root {
  const processor = processorFor(GFM_SYNTAX.test(text), markdownNeedsMath(text));
  const tree = processor.runSync(processor.parse(text)) as Root;
  neutralise(tree);
  return tree;
}

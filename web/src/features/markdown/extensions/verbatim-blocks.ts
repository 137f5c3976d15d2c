// Blocks kept byte for byte: YAML front matter at the start of a document and
// raw HTML blocks. Both hold their source as plain text that the writer
// copies back unescaped.
import { Node } from "@tiptap/core";

export const FRONT_MATTER = "frontMatter";
export const RAW_HTML_BLOCK = "rawHtmlBlock";

/** Front matter at the very start of a text: "---", the lines, "---" or "...". */
export function splitFrontMatter(text: string): { frontMatter: string | null; body: string } {
  const match = /^---[ \t]*\r?\n(?:[\s\S]*?\r?\n)?(?:---|\.\.\.)[ \t]*(?:\r?\n|$)/.exec(text);
  if (!match) return { frontMatter: null, body: text };
  return { frontMatter: match[0].replace(/\r?\n$/, ""), body: text.slice(match[0].length) };
}

/** A block holding its Markdown source as plain text, shown as a pre block and written back as it is. */
function verbatimBlock(name: string, marker: string) {
  return Node.create({
    name,
    group: "block",
    content: "text*",
    marks: "",
    code: true,
    defining: true,

    parseHTML() {
      return [{ tag: `pre[data-${marker}]`, preserveWhitespace: "full" }];
    },

    renderHTML() {
      return ["pre", { [`data-${marker}`]: "", class: `markdown-${marker}` }, ["code", 0]];
    },

    renderMarkdown(node) {
      return (node.content ?? []).map((child) => child.text ?? "").join("");
    },
  });
}

export const FrontMatter = verbatimBlock(FRONT_MATTER, "front-matter");

export const RawHtmlBlock = verbatimBlock(RAW_HTML_BLOCK, "raw-html").extend({
  markdownTokenName: "html",

  parseMarkdown(token, helpers) {
    if (!token.block) return [];
    const text = (token.raw ?? token.text ?? "").replace(/\s+$/, "");
    if (text === "") return [];
    return helpers.createNode(RAW_HTML_BLOCK, undefined, [helpers.createTextNode(text)]);
  },
});

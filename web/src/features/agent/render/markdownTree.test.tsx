import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { renderToStaticMarkup } from "react-dom/server";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import Markdown, { type Components } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { describe, expect, it } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import { markdownComponents } from "./AgentMarkdown";
import { parseMarkdownTree, transformMarkdownUrl } from "./markdownTree";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);
const components = markdownComponents(t, undefined);

/** The reference: react-markdown with every plugin on, as the renderer first drew model text. */
function referenceHtml(text: string): string {
  return renderToStaticMarkup(
    <Markdown
      remarkPlugins={[remarkGfm, remarkMath]}
      rehypePlugins={[[rehypeKatex, { throwOnError: false, trust: false }]]}
      urlTransform={(url, key, node) => transformMarkdownUrl(url, key, node)}
      components={components as Components}
    >
      {text}
    </Markdown>,
  );
}

function treeHtml(text: string): string {
  const tree = parseMarkdownTree(text);
  return renderToStaticMarkup(toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true }));
}

// Answers of the kinds models write, and the hostile text the renderer must defuse.
const corpus: [string, string][] = [
  ["plain prose", "The fold merges text deltas into one item and lists follow."],
  ["emphasis, code and breaks", "Some **bold**, _em_, ***both*** and `code <b>`.  \nA hard break\\\nand an escaped \\*star\\*."],
  ["headings and rules", "# One\n\nText\n\nTwo\n---\n\n### Three ###\n\n***"],
  ["nested lists", "1. first\n   - inner *a*\n   - inner b\n\n     continued paragraph\n2. second\n\n- [ ] open task\n- [x] done task"],
  ["block quote", "> quoted **text**\n> > nested\n\nafter"],
  ["code fences", "```cpp\nint main() { return 0; }\n```\n\n~~~\nplain\n~~~\n\n    indented code"],
  ["internal blocks", '```brackwen-tool\n{"tool":"read_file"}\n```\n\n```brackwen-subagents\n[]\n```'],
  ["tables", "| a | b |\n|:--|--:|\n| `x` | **y** |\n| 1 | 2 |"],
  ["strike-through and autolinks", "~~gone~~ see https://example.com/a_b and www.example.org or mail me@example.com"],
  ["footnotes", "Text with a note[^1].\n\n[^1]: The note."],
  ["reference links", "[ref] and [text][ref]\n\n[ref]: https://example.com \"Title\""],
  ["inline and display math", "Inline $a^2 + b^2$ and\n\n$$\n\\int_0^1 x\\,dx\n$$"],
  ["math errors", "$\\frac{1}{$ and $\\href{javascript:alert(1)}{x}$ and $\\unknowncommand$"],
  ["entities", "&amp; &lt;tag&gt; &copy; &#35; &nbsp;end"],
  ["raw HTML", '<img src=x onerror="window.__pwned=1">\n\n<script>window.__pwned=2</script>\n\n<b onclick="x()">bold</b> <span style="color:red">s</span>'],
  ["hostile links", "[js](javascript:alert(1)) [vb](vbscript:x) [data](data:text/html,<b>) [ok](https://example.com) [mail](mailto:a@b.c) <javascript:alert(2)>"],
  ["images", "![local](data:image/png;base64,iVBORw0KGgo=) ![track](http://127.0.0.1:9/track.png?d=secret) ![rel](./a.png) ![js](javascript:x)"],
  ["link titles and angle destinations", '[a](<https://example.com/a b> "t") [b](https://example.com \'u\')'],
  ["html comments and cdata", "before <!-- hidden --> after\n\n<![CDATA[ x ]]>"],
  ["setext, tabs and trailing spaces", "Title\n=====\n\n\tcode with tab\n\nline   \nnext"],
];

describe("parsed Markdown trees", () => {
  it.each(corpus)("draws %s as react-markdown does", (_name, text) => {
    expect(treeHtml(text)).toBe(referenceHtml(text));
  });

  it("draws the whole corpus joined as one text the same", () => {
    const text = corpus.map(([, answer]) => answer).join("\n\n");
    expect(treeHtml(text)).toBe(referenceHtml(text));
  });

  it("keeps no raw node, script, handler or unsafe address in the tree", () => {
    const page = new DOMParser().parseFromString(treeHtml(corpus.map(([, answer]) => answer).join("\n\n")), "text/html");
    expect(page.querySelectorAll("script, b, span[style=\"color:red\"], [onerror], [onclick]")).toHaveLength(0);
    const addresses = [...page.querySelectorAll("[href], [src]")].map((node) => node.getAttribute("href") ?? node.getAttribute("src") ?? "");
    expect(addresses.filter((address) => /^(javascript|vbscript|data:text)/i.test(address))).toEqual([]);
    expect([...page.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual(["data:image/png;base64,iVBORw0KGgo="]);
  });
});

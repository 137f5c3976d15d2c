// Inline HTML the editor keeps as it was written (a span whose style is
// refused): shown as text and written back without escaping.
import { Mark } from "@tiptap/core";

export const LITERAL_HTML_MARK = "literalHtml";

export const LiteralHtml = Mark.create({
  name: LITERAL_HTML_MARK,
  code: true,
  inclusive: false,
  excludes: "_",

  parseHTML() {
    return [{ tag: "span[data-literal-html]" }];
  },

  renderHTML() {
    return ["span", { "data-literal-html": "", class: "markdown-literal-html" }, 0];
  },

  renderMarkdown(node, helpers) {
    return helpers.renderChildren(node);
  },
});

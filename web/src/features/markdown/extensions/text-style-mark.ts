// The text style mark (colour, background, size, outline or shadow) and its
// Markdown form, an inline "<span style=…>" span. A span whose style is
// refused becomes literal HTML text, so its bytes come back unchanged.
import type { JSONContent, MarkdownToken } from "@tiptap/core";
import { TextStyle } from "@tiptap/extension-text-style";
import {
  EMPTY_MARKDOWN_TEXT_STYLE,
  type MarkdownTextStyle,
  normalizeMarkdownFontSize,
  normalizeMarkdownTextColor,
  normalizeMarkdownTextEffect,
  parseMarkdownTextStyle,
  renderMarkdownTextStyle,
} from "../text-style";
import { LITERAL_HTML_MARK } from "./literal-html";

const SPAN_OPEN = /^<span\s+style\s*=\s*(?:"([^"]*)"|'([^']*)')\s*>/i;
const SPAN_CLOSE = /<\/span\s*>/i;

function styleOf(attrs: Record<string, unknown> | undefined): MarkdownTextStyle {
  return {
    color: normalizeMarkdownTextColor(attrs?.color),
    backgroundColor: normalizeMarkdownTextColor(attrs?.backgroundColor),
    fontSize: normalizeMarkdownFontSize(attrs?.fontSize),
    textEffect: normalizeMarkdownTextEffect(attrs?.textEffect),
  };
}

export const MarkdownTextStyleMark = TextStyle.extend({
  addAttributes() {
    const fromElement = (element: HTMLElement): MarkdownTextStyle => parseMarkdownTextStyle(element.getAttribute("style") ?? "") ?? EMPTY_MARKDOWN_TEXT_STYLE;
    return {
      color: { default: null, parseHTML: (element) => fromElement(element).color, renderHTML: () => ({}) },
      backgroundColor: { default: null, parseHTML: (element) => fromElement(element).backgroundColor, renderHTML: () => ({}) },
      fontSize: { default: null, parseHTML: (element) => fromElement(element).fontSize, renderHTML: () => ({}) },
      textEffect: { default: null, parseHTML: (element) => fromElement(element).textEffect, renderHTML: () => ({}) },
    };
  },

  renderHTML({ mark }) {
    const style = renderMarkdownTextStyle(styleOf(mark.attrs));
    return ["span", style ? { style } : {}, 0];
  },

  markdownTokenizer: {
    name: "markdownTextStyle",
    level: "inline",
    start: (src: string) => src.search(/<span\s/i),
    tokenize(src: string, _tokens: MarkdownToken[], lexer) {
      const open = SPAN_OPEN.exec(src);
      if (!open) return undefined;
      const rest = src.slice(open[0].length);
      const close = SPAN_CLOSE.exec(rest);
      if (!close) return undefined;
      const inner = rest.slice(0, close.index);
      if (/<span\b/i.test(inner)) return undefined;
      const raw = src.slice(0, open[0].length + close.index + close[0].length);
      const style = parseMarkdownTextStyle(open[1] ?? open[2] ?? "");
      return { type: "markdownTextStyle", raw, text: inner, style, tokens: style ? lexer.inlineTokens(inner) : [] };
    },
  },

  markdownTokenName: "markdownTextStyle",

  parseMarkdown(token, helpers) {
    const style = token.style as MarkdownTextStyle | null;
    if (!style) return helpers.createTextNode(token.raw ?? "", [{ type: LITERAL_HTML_MARK }]);
    const content = helpers.parseInline(token.tokens ?? []);
    return helpers.applyMark("textStyle", content, style);
  },

  renderMarkdown(node: JSONContent, helpers) {
    const style = renderMarkdownTextStyle(styleOf(node.attrs));
    const inner = helpers.renderChildren(node);
    return style ? `<span style="${style}">${inner}</span>` : inner;
  },
});

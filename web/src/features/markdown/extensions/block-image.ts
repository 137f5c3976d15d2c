// Images as blocks of their own, written in standard Markdown image syntax.
import type { JSONContent } from "@tiptap/core";
import Image from "@tiptap/extension-image";

/** The Markdown form of an image: "]" in the alt text and quotes in the title escaped. */
export function markdownImageText(attrs: { src?: unknown; alt?: unknown; title?: unknown }): string {
  const alt = String(attrs.alt ?? "").replace(/\\/g, "\\\\").replace(/\]/g, "\\]");
  const rawSource = String(attrs.src ?? "");
  const source = /[\s()<>]/.test(rawSource) ? `<${rawSource.replace(/[<>]/g, (c) => encodeURIComponent(c))}>` : rawSource;
  const title = attrs.title ? ` "${String(attrs.title).replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"` : "";
  return `![${alt}](${source}${title})`;
}

export const BlockImage = Image.extend({
  draggable: false,
  addAttributes() {
    return {
      ...this.parent?.(),
      // The address of a link wrapped around the image, as in "[![badge](b.svg)](https://…)".
      link: { default: null, renderHTML: (attrs) => (attrs.link ? { "data-link": attrs.link } : {}), parseHTML: (element) => element.getAttribute("data-link") },
    };
  },
  renderMarkdown(node: JSONContent) {
    const image = markdownImageText(node.attrs ?? {});
    const link = node.attrs?.link;
    return typeof link === "string" && link !== "" ? `[${image}](${link})` : image;
  },
}).configure({ inline: false, allowBase64: true });

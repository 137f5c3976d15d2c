// View-only parts of the live editor: images loaded through the host and
// marked when they cannot be shown, and code blocks of language "mermaid"
// with their diagram above the source.
import { Extension } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { Plugin } from "@tiptap/pm/state";
import type { NodeView } from "@tiptap/pm/view";
import { imageDataUrl, resolveMarkdownImageSource } from "../images";
import { isMermaidLanguage, MERMAID_RENDER_DELAY_MS, MERMAID_RENDER_ERROR_CLASS, renderMermaidDiagram } from "../mermaid-render";

export type MarkdownViewContext = {
  documentPath: () => string;
  openImage: (path: string) => Promise<{ mime_type?: unknown; data_base64?: unknown }>;
  remoteImageTitle: (source: string) => string;
  /** A double-clicked image: its attributes and the address it is shown from ("" when it could not be loaded). */
  onImageDoubleClick?: (attrs: { src: string; alt: string; title: string }, shown: string) => void;
};

function showImage(element: HTMLImageElement, source: string, context: MarkdownViewContext): void {
  element.removeAttribute("data-image-load-error");
  element.removeAttribute("title");
  const resolved = resolveMarkdownImageSource(source, context.documentPath());
  if (resolved.kind === "external") {
    // Remote images are not fetched: opening a document must not call out.
    element.setAttribute("data-image-load-error", "true");
    element.setAttribute("title", context.remoteImageTitle(source));
    element.removeAttribute("src");
    return;
  }
  context
    .openImage(resolved.path)
    .then((reply) => {
      if (element.dataset.source === source) element.src = imageDataUrl(reply);
    })
    .catch(() => {
      if (element.dataset.source === source) element.setAttribute("data-image-load-error", "true");
    });
}

class ImageView implements NodeView {
  dom: HTMLImageElement;
  private source = "";

  constructor(
    private node: ProseMirrorNode,
    private readonly context: MarkdownViewContext,
  ) {
    this.dom = document.createElement("img");
    this.dom.draggable = false;
    this.dom.className = "markdown-block-image";
    this.dom.addEventListener("dblclick", () => {
      const attrs = this.node.attrs;
      context.onImageDoubleClick?.({ src: attrs.src ?? "", alt: attrs.alt ?? "", title: attrs.title ?? "" }, this.dom.getAttribute("src") ?? "");
    });
    this.apply(node);
  }

  private apply(node: ProseMirrorNode): void {
    this.node = node;
    if (node.attrs.alt) this.dom.alt = node.attrs.alt;
    else this.dom.removeAttribute("alt");
    const source = String(node.attrs.src ?? "");
    if (source !== this.source) {
      this.source = source;
      this.dom.dataset.source = source;
      showImage(this.dom, source, this.context);
    }
  }

  update(node: ProseMirrorNode): boolean {
    if (node.type !== this.node.type) return false;
    this.apply(node);
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }
}

class CodeBlockView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private readonly diagram: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private generation = 0;
  private rendered: string | null = null;
  // A change of the interface theme renders the diagram again.
  private readonly themeObserver = new MutationObserver(() => this.rerender());

  constructor(
    private node: ProseMirrorNode,
    private readonly selectBlock: () => void,
  ) {
    this.dom = document.createElement("div");
    this.dom.className = "markdown-code-block";
    this.diagram = document.createElement("div");
    this.diagram.className = "markdown-mermaid-diagram";
    this.diagram.contentEditable = "false";
    this.diagram.addEventListener("mousedown", (event) => {
      event.preventDefault();
      this.selectBlock();
    });
    const pre = document.createElement("pre");
    this.contentDOM = document.createElement("code");
    pre.appendChild(this.contentDOM);
    this.dom.append(this.diagram, pre);
    this.apply(node);
    this.themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  }

  private readonly rerender = () => {
    this.rendered = null;
    this.apply(this.node);
  };

  private apply(node: ProseMirrorNode): void {
    this.node = node;
    const language = String(node.attrs.language ?? "");
    const mermaid = isMermaidLanguage(language);
    this.contentDOM.className = !mermaid && /^[A-Za-z0-9_-]+$/.test(language) ? `language-${language}` : "";
    this.dom.classList.toggle("markdown-mermaid-block", mermaid);
    this.diagram.hidden = !mermaid;
    if (!mermaid) {
      this.generation += 1;
      this.diagram.replaceChildren();
      this.dom.classList.remove(MERMAID_RENDER_ERROR_CLASS);
      this.rendered = null;
      return;
    }
    const text = node.textContent;
    if (text === this.rendered) return;
    this.rendered = text;
    const generation = ++this.generation;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      renderMermaidDiagram(text)
        .then((svg) => {
          if (generation !== this.generation) return;
          this.dom.classList.remove(MERMAID_RENDER_ERROR_CLASS);
          this.diagram.innerHTML = svg;
        })
        .catch(() => {
          if (generation !== this.generation) return;
          this.diagram.replaceChildren();
          this.dom.classList.add(MERMAID_RENDER_ERROR_CLASS);
        });
    }, MERMAID_RENDER_DELAY_MS);
  }

  update(node: ProseMirrorNode): boolean {
    if (node.type !== this.node.type) return false;
    this.apply(node);
    return true;
  }

  ignoreMutation(mutation: { type: string; target: Node }): boolean {
    // The block's own state classes are ours, not document content: the
    // editor would otherwise re-read the block on every class change (even a
    // removal of an absent class records one) and rebuild this view, which
    // starts the diagram again, without end.
    if (mutation.type === "attributes" && mutation.target === this.dom) return true;
    return this.diagram.contains(mutation.target);
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof Node && this.diagram.contains(event.target) && event.type !== "mousedown";
  }

  destroy(): void {
    clearTimeout(this.timer);
    this.generation += 1;
    this.themeObserver.disconnect();
  }
}

/** Node views for the live editor; the schema and the Markdown forms stay those of the shared set. */
export function markdownViewExtension(context: MarkdownViewContext) {
  return Extension.create({
    name: "markdownNodeViews",
    addProseMirrorPlugins() {
      const editor = this.editor;
      return [
        new Plugin({
          props: {
            nodeViews: {
              image: (node) => new ImageView(node, context),
              codeBlock: (node, _view, getPos) =>
                new CodeBlockView(node, () => {
                  const pos = typeof getPos === "function" ? getPos() : undefined;
                  if (typeof pos === "number") editor.commands.setNodeSelection(pos);
                }),
            },
          },
        }),
      ];
    },
  });
}

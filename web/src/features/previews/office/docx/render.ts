// Drawing a DOCX into an inert document: the renderer builds every node in a
// document without a browsing context, so no picture, style or frame loads
// while it is built; the result is sanitised there and only then imported.
import { mendDocxNumbering, type ParsedDocx } from "./numbering";
import { sanitizeRenderedDocx } from "./sanitize";

type HElement = { ns?: string; tagName: string; className?: string; style?: Record<string, string> | string; children?: HChild[] } & Record<string, unknown>;
type HChild = HElement | Node | string;

/** The renderer's element factory, creating every node in `target`. */
export function inertElementFactory(target: Document): (element: HChild) => Node {
  const h = (element: HChild): Node => {
    if (typeof element === "string") return target.createTextNode(element);
    if (typeof (element as Node).nodeType === "number") return element as Node;
    const { ns, tagName, className, style, children, ...props } = element as HElement;
    if (tagName === "#fragment") {
      const fragment = target.createDocumentFragment();
      for (const child of children ?? []) fragment.appendChild(h(child));
      return fragment;
    }
    if (tagName === "#comment") return target.createComment(typeof children?.[0] === "string" ? children[0] : "");
    const result = ns ? target.createElementNS(ns, tagName) : target.createElement(tagName);
    if (className) result.setAttribute("class", className);
    if (typeof style === "string") result.setAttribute("style", style);
    else if (style) Object.assign((result as HTMLElement).style, style);
    for (const [key, value] of Object.entries(props)) {
      if (value !== undefined) (result as unknown as Record<string, unknown>)[key] = value;
    }
    for (const child of children ?? []) result.appendChild(h(child));
    return result;
  };
  return h;
}

/** A document without a browsing context: nothing created in it loads. */
export function createInertDocument(): Document {
  return document.implementation.createHTMLDocument("");
}

export function docxRenderOptions(className: string, h: (element: HChild) => Node) {
  return {
    className,
    inWrapper: true,
    breakPages: true,
    ignoreLastRenderedPageBreak: false,
    renderHeaders: true,
    renderFooters: true,
    renderFootnotes: true,
    renderEndnotes: true,
    useBase64URL: true,
    renderComments: false,
    renderChanges: false,
    renderAltChunks: false,
    experimental: false,
    h: h as (element: unknown) => Node,
  };
}

export type RenderedDocx = { content: DocumentFragment; styles: DocumentFragment };

type DocxRenderer = typeof import("docx-preview");
let renderer: Promise<DocxRenderer> | null = null;

/** The DOCX renderer, loaded once per page; a failed load is forgotten so that the next preview tries again. */
export function loadDocxRenderer(): Promise<DocxRenderer> {
  renderer ??= import("docx-preview").catch((error: unknown) => {
    renderer = null;
    throw error;
  });
  return renderer;
}

/** The bytes drawn, given the stable classes, sanitised and moved into `into`; the pictures decoded. */
export async function renderDocx(library: DocxRenderer, bytes: ArrayBuffer, className: string, into: Document = document): Promise<RenderedDocx> {
  const { parseAsync, renderDocument } = library;
  const inert = createInertDocument();
  const options = docxRenderOptions(className, inertElementFactory(inert));
  const parsed = await parseAsync(bytes, options as never);
  mendDocxNumbering(parsed as unknown as ParsedDocx);
  const nodes = await renderDocument(parsed, options as never);
  const content = inert.createElement("div");
  const styles = inert.createElement("div");
  for (const node of nodes) (node.nodeName.toUpperCase() === "STYLE" ? styles : content).appendChild(node);
  for (const element of Array.from(content.getElementsByClassName(`${className}-wrapper`))) element.classList.add("brackwen-docx-wrapper");
  for (const element of Array.from(content.getElementsByClassName(className))) element.classList.add("brackwen-docx");
  sanitizeRenderedDocx(content);
  sanitizeRenderedDocx(styles);
  // Adopting moves the sanitised nodes into the page without copying them.
  const imported = { content: into.createDocumentFragment(), styles: into.createDocumentFragment() };
  for (const node of Array.from(content.childNodes)) imported.content.appendChild(into.adoptNode(node));
  for (const node of Array.from(styles.childNodes)) imported.styles.appendChild(into.adoptNode(node));
  await Promise.all(
    Array.from(imported.content.querySelectorAll("img")).map((image) => image.decode().catch(() => undefined)),
  );
  return imported;
}

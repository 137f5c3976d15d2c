// Which part of an Office preview the context menu's copy and select-all act on.

/** The visible content element of a preview, first match wins: the spreadsheet, the drawn Word document when shown, the extracted document of the Word fallback, the extracted document of the stage. */
export const OFFICE_CONTENT_SELECTORS = [
  "[data-office-content='xlsx']",
  ".docx-preview-document:not([hidden])",
  ".docx-preview-fallback .office-document",
  ".office-document",
];

export function officeContentElement(root: ParentNode | null): HTMLElement | null {
  if (!root) return null;
  for (const selector of OFFICE_CONTENT_SELECTORS) {
    const element = root.querySelector<HTMLElement>(selector);
    if (element) return element;
  }
  return null;
}

/** The selected text when the whole selection lies inside `content`, else null. */
export function selectionTextInside(selection: Selection | null, content: Node | null): string | null {
  if (!selection || !content || selection.rangeCount === 0 || selection.isCollapsed) return null;
  for (let index = 0; index < selection.rangeCount; index += 1) {
    const range = selection.getRangeAt(index);
    if (!content.contains(range.startContainer) || !content.contains(range.endContainer)) return null;
  }
  const text = selection.toString();
  return text.length > 0 ? text : null;
}

/** Whether select-all has something to select: text, or a picture, SVG or canvas. */
export function hasSelectableContent(content: Element | null): boolean {
  if (!content) return false;
  if ((content.textContent ?? "").trim().length > 0) return true;
  return content.querySelector("img, svg, canvas") !== null;
}

// The selection of the editor that last had the focus, for the workspace
// search shortcut to take as its query.
let source: { owner: object; selectionText: () => string | null } | null = null;

export function setFocusedEditorSelectionSource(owner: object, selectionText: () => string | null): void {
  source = { owner, selectionText };
}

export function clearFocusedEditorSelectionSource(owner: object): void {
  if (source?.owner === owner) source = null;
}

/** The focused editor's selected text, or null. */
export function focusedEditorSelectionText(): string | null {
  return source ? source.selectionText() : null;
}

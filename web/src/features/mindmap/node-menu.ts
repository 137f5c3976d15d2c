// The items of a topic's context menu and when each is disabled: every
// editing item in read-only tabs; sibling, parent, move and delete on the
// root; focusing on the root unless focus mode is on.
export type NodeMenuAction =
  | "edit"
  | "insertChild"
  | "insertSibling"
  | "insertParent"
  | "moveUp"
  | "moveDown"
  | "focus"
  | "link"
  | "bidirectionalLink"
  | "delete";

export type NodeMenuEntry = { action: NodeMenuAction; labelKey: string; shortcut?: string; disabled: boolean; danger?: boolean; dividerBefore?: boolean };

export function nodeMenuEntries(state: { readonly: boolean; isRoot: boolean; focusMode: boolean }): NodeMenuEntry[] {
  const { readonly, isRoot, focusMode } = state;
  return [
    { action: "edit", labelKey: "mindmap.context.edit", shortcut: "F2", disabled: readonly },
    { action: "insertChild", labelKey: "mindmap.context.addChild", shortcut: "Tab", disabled: readonly },
    { action: "insertSibling", labelKey: "mindmap.context.addSibling", shortcut: "Enter", disabled: readonly || isRoot },
    { action: "insertParent", labelKey: "mindmap.context.addParent", shortcut: "Ctrl+Enter", disabled: readonly || isRoot },
    { action: "moveUp", labelKey: "mindmap.context.moveUp", shortcut: "PgUp", disabled: readonly || isRoot, dividerBefore: true },
    { action: "moveDown", labelKey: "mindmap.context.moveDown", shortcut: "PgDn", disabled: readonly || isRoot },
    {
      action: "focus",
      labelKey: focusMode ? "mindmap.context.cancelFocus" : "mindmap.context.focus",
      disabled: isRoot && !focusMode,
      dividerBefore: true,
    },
    { action: "link", labelKey: "mindmap.context.link", disabled: readonly, dividerBefore: true },
    { action: "bidirectionalLink", labelKey: "mindmap.context.linkBidirectional", disabled: readonly },
    { action: "delete", labelKey: "mindmap.context.remove", disabled: readonly || isRoot, danger: true, dividerBefore: true },
  ];
}

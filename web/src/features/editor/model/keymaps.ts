// Key bindings of the code editor by preset, and the indent and outdent edits
// that the text area shares with it.
import { copyLineDown, copyLineUp, defaultKeymap, deleteLine, historyKeymap, moveLineDown, moveLineUp, redo, selectAll, selectLine, standardKeymap, undo } from "@codemirror/commands";
import { indentUnit } from "@codemirror/language";
import { searchKeymap } from "@codemirror/search";
import { EditorSelection, type ChangeSpec, type EditorState, type TransactionSpec } from "@codemirror/state";
import type { Command, KeyBinding } from "@codemirror/view";

export const KEYMAP_PRESETS = ["default", "vscode", "notepadpp"] as const;
export type KeymapPreset = (typeof KEYMAP_PRESETS)[number];

/** What Tab inserts at a cursor. */
export const SOFT_TAB = "  ";

export function normalizeKeymapPreset(value: unknown): KeymapPreset {
  return (KEYMAP_PRESETS as readonly unknown[]).includes(value) ? (value as KeymapPreset) : "default";
}

/** How many characters an outdent removes from the start of a line: one tab, or up to two blanks. */
export function outdentWidth(line: string): number {
  if (line.startsWith("\t")) return 1;
  if (line.startsWith("  ")) return 2;
  return line.startsWith(" ") ? 1 : 0;
}

/** The line starts (offsets) of the lines a selection touches. */
function selectedLineStarts(text: string, start: number, end: number): number[] {
  const first = text.lastIndexOf("\n", start - 1) + 1;
  const starts = [first];
  for (let at = text.indexOf("\n", first); at !== -1 && at < end; at = text.indexOf("\n", at + 1)) starts.push(at + 1);
  // A selection ending at the start of a line does not take that line.
  if (starts.length > 1 && end > start && starts[starts.length - 1] === end) starts.pop();
  return starts;
}

export type TextEdit = { text: string; start: number; end: number };

/** Tab in a plain text: two blanks at a collapsed cursor, else indents every selected line. */
export function indentText(text: string, start: number, end: number): TextEdit {
  if (start === end) return { text: text.slice(0, start) + SOFT_TAB + text.slice(end), start: start + SOFT_TAB.length, end: start + SOFT_TAB.length };
  const starts = selectedLineStarts(text, start, end);
  let out = text;
  for (const at of [...starts].reverse()) out = out.slice(0, at) + SOFT_TAB + out.slice(at);
  const firstShift = starts[0] <= start ? SOFT_TAB.length : 0;
  return { text: out, start: start + firstShift, end: end + SOFT_TAB.length * starts.length };
}

/** Shift+Tab in a plain text: removes a leading tab or up to two blanks from every selected line. */
export function outdentText(text: string, start: number, end: number): TextEdit {
  const starts = selectedLineStarts(text, start, end);
  let out = text;
  let newStart = start;
  let newEnd = end;
  for (const at of [...starts].reverse()) {
    const width = outdentWidth(out.slice(at, at + 2));
    if (width === 0) continue;
    out = out.slice(0, at) + out.slice(at + width);
    const shift = (position: number) => (position <= at ? position : Math.max(at, position - width));
    newStart = shift(newStart);
    newEnd = shift(newEnd);
  }
  return { text: out, start: newStart, end: newEnd };
}

function lineChanges(state: EditorState, change: (from: number, text: string) => ChangeSpec | null): ChangeSpec[] {
  const changes: ChangeSpec[] = [];
  const seen = new Set<number>();
  for (const range of state.selection.ranges) {
    const first = state.doc.lineAt(range.from).number;
    let last = state.doc.lineAt(range.to).number;
    if (last > first && range.to === state.doc.line(last).from) last -= 1;
    for (let number = first; number <= last; number++) {
      if (seen.has(number)) continue;
      seen.add(number);
      const line = state.doc.line(number);
      const spec = change(line.from, line.text);
      if (spec) changes.push(spec);
    }
  }
  return changes;
}

function dispatchUserEdit(view: { state: EditorState; dispatch: (...specs: TransactionSpec[]) => void }, spec: TransactionSpec): void {
  view.dispatch(spec, { scrollIntoView: true, userEvent: "input" });
}

/** Tab: two blanks at every cursor, or the selected lines indented when any selection is not empty. */
export const insertSoftTabOrIndent: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  // The document's indent unit: two blanks, or a tab where the language
  // needs one (a Makefile recipe).
  const unit = state.facet(indentUnit);
  if (state.selection.ranges.some((range) => !range.empty)) {
    dispatchUserEdit(view, { changes: lineChanges(state, (from) => ({ from, insert: unit })) });
  } else {
    dispatchUserEdit(view, state.changeByRange((range) => ({
      changes: { from: range.from, insert: unit },
      range: EditorSelection.cursor(range.from + unit.length),
    })));
  }
  return true;
};

/** Shift+Tab: a leading tab or up to two blanks off every selected line. */
export const outdentSelectedLines: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  const changes = lineChanges(state, (from, text) => {
    const width = outdentWidth(text);
    return width === 0 ? null : { from, to: from + width };
  });
  if (changes.length > 0) dispatchUserEdit(view, { changes });
  return true;
};

// The pane's own find bar answers Ctrl+F and Ctrl+G, so the component's
// search panel keys are left out and the key reaches the pane.
const FIND_BAR_KEYS = new Set(["Mod-f", "Mod-g", "Shift-Mod-g", "F3", "Shift-F3"]);
const SEARCH_BINDINGS: readonly KeyBinding[] = searchKeymap.filter((binding) => !FIND_BAR_KEYS.has(binding.key ?? ""));

/** Key bindings shared by every preset. */
const COMMON_BINDINGS: readonly KeyBinding[] = [
  { key: "Tab", run: insertSoftTabOrIndent },
  { key: "Shift-Tab", run: outdentSelectedLines },
  { key: "Mod-z", run: undo, preventDefault: true },
  { key: "Mod-y", mac: "Mod-Shift-z", run: redo, preventDefault: true },
  { key: "Ctrl-Shift-z", run: redo, preventDefault: true },
  { key: "Mod-a", run: selectAll, preventDefault: true },
];

/** The code editor's key bindings for a preset; unknown presets get the default one. */
export function keyBindingsForPreset(preset: string): KeyBinding[] {
  switch (normalizeKeymapPreset(preset)) {
    case "vscode":
      return [
        ...COMMON_BINDINGS,
        { key: "Alt-ArrowUp", run: moveLineUp },
        { key: "Alt-ArrowDown", run: moveLineDown },
        { key: "Shift-Alt-ArrowUp", run: copyLineUp },
        { key: "Shift-Alt-ArrowDown", run: copyLineDown },
        { key: "Shift-Ctrl-k", run: deleteLine },
        ...defaultKeymap,
        ...historyKeymap,
        ...SEARCH_BINDINGS,
      ];
    case "notepadpp":
      return [
        ...COMMON_BINDINGS,
        { key: "Ctrl-l", run: selectLine, preventDefault: true },
        { key: "Ctrl-d", run: deleteLine, preventDefault: true },
        { key: "Ctrl-]", run: insertSoftTabOrIndentLines, preventDefault: true },
        { key: "Ctrl-[", run: outdentSelectedLines, preventDefault: true },
        ...standardKeymap,
        ...historyKeymap,
        ...SEARCH_BINDINGS,
      ];
    default:
      return [...COMMON_BINDINGS, ...defaultKeymap, ...historyKeymap, ...SEARCH_BINDINGS];
  }
}

/** Ctrl+]: the selected lines (the cursor's line when nothing is selected) indented. */
function insertSoftTabOrIndentLines(view: Parameters<Command>[0]): boolean {
  const { state } = view;
  if (state.readOnly) return false;
  dispatchUserEdit(view, { changes: lineChanges(state, (from) => ({ from, insert: SOFT_TAB })) });
  return true;
}

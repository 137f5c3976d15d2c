// The editing entries of a context menu opened on a text field: cut, copy and
// select all run as the page's editing commands, so the field changes as if
// typed and React sees it; paste asks for clipboard access first and then
// goes through the host (WebKitGTK refuses a script's paste).
import type { ContextMenuItem } from "./ContextMenu";
import { runPageEditingCommand } from "./editCommands";

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "number", "password", "tel", ""]);

export type TextField = HTMLInputElement | HTMLTextAreaElement;

/** The text field a right click landed on, or null. */
export function editableTextField(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has((target.getAttribute("type") ?? "").toLowerCase())) {
    return target;
  }
  return null;
}

export function textFieldHasSelection(field: TextField): boolean {
  try {
    return field.selectionStart !== null && field.selectionEnd !== null && field.selectionStart !== field.selectionEnd;
  } catch {
    // Number inputs have no selection to read.
    return false;
  }
}

export function textFieldContextMenuItems(
  field: TextField,
  t: (key: string) => string,
  requestClipboardReadAccess: () => Promise<boolean>,
): ContextMenuItem[] {
  const editable = !field.disabled && !field.readOnly;
  const selected = textFieldHasSelection(field);
  const run = (command: "cut" | "copy" | "selectAll") => () => {
    field.focus();
    runPageEditingCommand(command);
  };
  return [
    { id: "cut", label: t("menu.edit.cut"), disabled: !(selected && editable), run: run("cut") },
    { id: "copy", label: t("menu.edit.copy"), disabled: !selected, run: run("copy") },
    {
      id: "paste",
      label: t("menu.edit.paste"),
      disabled: !editable,
      run: () => {
        void requestClipboardReadAccess().then((allowed) => {
          if (!allowed || !field.isConnected) return;
          field.focus();
          runPageEditingCommand("paste");
        });
      },
    },
    { id: "selectAll", label: t("menu.edit.selectAll"), dividerBefore: true, disabled: field.value === "", run: run("selectAll") },
  ];
}

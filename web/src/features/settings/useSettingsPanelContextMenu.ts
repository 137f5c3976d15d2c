import { type MouseEvent as ReactMouseEvent, useCallback, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { useClipboardAccess } from "../../shared/ClipboardAccessProvider";
import type { ContextMenuItem, ContextMenuRequest } from "../shell/ContextMenu";
import { runPageEditingCommand } from "../shell/editCommands";

export type SettingsSection = "ide" | "ai" | "network";
export const SETTINGS_SECTIONS: readonly SettingsSection[] = ["ide", "ai", "network"];

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "number", "password", "tel", ""]);

type TextField = HTMLInputElement | HTMLTextAreaElement;

function editableField(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has((target.getAttribute("type") ?? "").toLowerCase())) {
    return target;
  }
  return null;
}

function fieldLabel(field: TextField): string {
  const label = field.closest("label")?.querySelector(".settings-field-label")?.textContent ?? field.labels?.[0]?.textContent;
  return (label ?? field.getAttribute("aria-label") ?? field.placeholder ?? "").trim();
}

function hasSelection(field: TextField): boolean {
  try {
    return field.selectionStart !== null && field.selectionEnd !== null && field.selectionStart !== field.selectionEnd;
  } catch {
    // Number inputs have no selection to read.
    return false;
  }
}

/**
 * The panel's context menu: editing entries on a text field, else the
 * sections and closing. Edits run as the page's editing commands, so the
 * field changes as if typed and React sees it.
 */
export function useSettingsPanelContextMenu(options: {
  section: SettingsSection;
  onSectionChange: (section: SettingsSection) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const { requestClipboardReadAccess } = useClipboardAccess();
  const [contextMenu, setContextMenu] = useState<ContextMenuRequest | null>(null);
  const { section, onSectionChange, onClose } = options;

  const openContextMenu = useCallback(
    (event: ReactMouseEvent) => {
      if (event.target instanceof Element && event.target.closest(".context-menu")) return;
      event.preventDefault();
      const field = editableField(event.target);
      let items: ContextMenuItem[];
      let title: string;
      if (field) {
        const editable = !field.disabled && !field.readOnly;
        const selected = hasSelection(field);
        const run = (command: "cut" | "copy" | "selectAll") => () => {
          field.focus();
          runPageEditingCommand(command);
        };
        title = fieldLabel(field) || t("settings.aria");
        items = [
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
      } else {
        title = t("settings.aria");
        items = [
          ...SETTINGS_SECTIONS.map((id) => ({
            id: `section-${id}`,
            label: t(`settings.section.${id}`),
            disabled: id === section,
            run: () => onSectionChange(id),
          })),
          { id: "close", label: t("settings.close"), dividerBefore: true, run: onClose },
        ];
      }
      setContextMenu({ x: event.clientX, y: event.clientY, title, items });
    },
    [onClose, onSectionChange, requestClipboardReadAccess, section, t],
  );

  const closeContextMenu = useCallback(() => setContextMenu(null), []);
  return { contextMenu, openContextMenu, closeContextMenu };
}

import { type MouseEvent as ReactMouseEvent, useCallback, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { useClipboardAccess } from "../../shared/ClipboardAccessProvider";
import type { ContextMenuItem, ContextMenuRequest } from "../../shared/ContextMenu";
import { editableTextField, textFieldContextMenuItems, type TextField } from "../../shared/textFieldContextMenu";

export type SettingsSection = "ide" | "ai" | "network";
export const SETTINGS_SECTIONS: readonly SettingsSection[] = ["ide", "ai", "network"];

function fieldLabel(field: TextField): string {
  const label = field.closest("label")?.querySelector(".settings-field-label")?.textContent ?? field.labels?.[0]?.textContent;
  return (label ?? field.getAttribute("aria-label") ?? field.placeholder ?? "").trim();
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
      const field = editableTextField(event.target);
      let items: ContextMenuItem[];
      let title: string;
      if (field) {
        title = fieldLabel(field) || t("settings.aria");
        items = textFieldContextMenuItems(field, t, requestClipboardReadAccess);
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

// The pane's open context menu. Entries call the pane's latest actions when
// chosen, not the ones of the render that opened the menu, so a run that ends
// while the menu is open is not undone by a stale state.
import { type MouseEvent as ReactMouseEvent, useCallback, useEffect, useRef, useState } from "react";
import { useClipboardAccess } from "../../../shared/ClipboardAccessProvider";
import type { ContextMenuRequest } from "../../../shared/ContextMenu";
import { copyTextToClipboard } from "../../../shared/clipboard";
import { agentPanelContextMenu, type AgentPanelMenu, type AgentPanelMenuActions } from "./panelContextMenu";

export type AgentPanelMenuState = Omit<AgentPanelMenuActions, "copyText" | "requestClipboardReadAccess" | "selection">;

const copyText = (text: string) => void copyTextToClipboard(text);

export function useAgentPanelContextMenu(actions: AgentPanelMenuState) {
  const { requestClipboardReadAccess } = useClipboardAccess();
  const latest = useRef(actions);
  useEffect(() => {
    latest.current = actions;
  });
  const [contextMenu, setContextMenu] = useState<ContextMenuRequest | null>(null);

  const showContextMenu = useCallback((event: ReactMouseEvent, menu: AgentPanelMenu) => {
    event.preventDefault();
    setContextMenu({ x: event.clientX, y: event.clientY, ...menu });
  }, []);

  const openPaneContextMenu = useCallback(
    (event: ReactMouseEvent) => {
      if (event.target instanceof Element && event.target.closest(".context-menu")) return;
      const now = latest.current;
      showContextMenu(
        event,
        agentPanelContextMenu(event.target, {
          ...now,
          newSession: () => latest.current.newSession(),
          exportSession: now.exportSession && (() => latest.current.exportSession?.()),
          regenerate: () => latest.current.regenerate(),
          toggleAutoScroll: () => latest.current.toggleAutoScroll(),
          openSettings: () => latest.current.openSettings(),
          copyText,
          requestClipboardReadAccess,
          selection: () => window.getSelection(),
        }),
      );
    },
    [requestClipboardReadAccess, showContextMenu],
  );

  const closeContextMenu = useCallback(() => setContextMenu(null), []);
  return { contextMenu, openPaneContextMenu, showContextMenu, closeContextMenu, copyText };
}

// The agent pane's context menus: editing entries on a text field, copy and
// the auto-scroll toggle on a message, the pane's own actions elsewhere, and
// the actions of one session in the session menu. No React here.
import type { AgentMessage, AgentSession } from "../../../platform/bridge/records";
import type { ContextMenuItem } from "../../../shared/ContextMenu";
import { editableTextField, textFieldContextMenuItems } from "../../../shared/textFieldContextMenu";
import { agentMessageCopyText } from "../render/copy";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export type AgentPanelMenu = { title: string; items: ContextMenuItem[] };

export type AgentPanelMenuActions = {
  t: Translate;
  messages: readonly AgentMessage[];
  autoScroll: boolean;
  toggleAutoScroll: () => void;
  /** New session, search and the session menu are off while the sessions load. */
  controlsDisabled: boolean;
  newSession: () => void;
  /** The session export; absent until the export is offered, which leaves the entry disabled. */
  exportSession?: () => void;
  /** Regenerate is off while the active session runs, and while it has no request to send again. */
  running: boolean;
  regenerate: () => void;
  openSettings: () => void;
  copyText: (text: string) => void;
  requestClipboardReadAccess: () => Promise<boolean>;
  /** The document's selection, read when the menu opens. */
  selection: () => Selection | null;
};

/** Regenerate has something to send again only once the session holds a request of the user. */
export function canRegenerate(messages: readonly AgentMessage[]): boolean {
  return messages.some((message) => message.role === "user");
}

function autoScrollItem(actions: AgentPanelMenuActions, dividerBefore: boolean): ContextMenuItem {
  return {
    id: "autoScroll",
    label: actions.t(actions.autoScroll ? "ai.autoScroll.cancel" : "ai.autoScroll.resume"),
    dividerBefore,
    run: actions.toggleAutoScroll,
  };
}

/** The text selected inside `element`, or "" when the selection is empty or reaches outside it. */
export function selectedTextInside(element: Element, selection: Selection | null): string {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return "";
  const range = selection.getRangeAt(0);
  if (!element.contains(range.commonAncestorContainer)) return "";
  return selection.toString();
}

function messageMenu(element: Element, message: AgentMessage, actions: AgentPanelMenuActions): AgentPanelMenu {
  const { t } = actions;
  const selected = selectedTextInside(element, actions.selection());
  return {
    title: t(message.role === "assistant" ? "ai.role.assistant" : "ai.role.user"),
    items: [
      { id: "copy", label: t("ai.copy"), run: () => actions.copyText(selected || agentMessageCopyText(message)) },
      autoScrollItem(actions, true),
    ],
  };
}

/** The menu for a right click on `target` inside the pane. */
export function agentPanelContextMenu(target: EventTarget | null, actions: AgentPanelMenuActions): AgentPanelMenu {
  const { t } = actions;
  const field = editableTextField(target);
  if (field) {
    const title = (field.getAttribute("aria-label") ?? field.placeholder ?? "").trim() || t("ai.pane");
    return { title, items: textFieldContextMenuItems(field, t, actions.requestClipboardReadAccess) };
  }
  const element = target instanceof Element ? target.closest(".agent-message[data-message-id]") : null;
  const id = element?.getAttribute("data-message-id");
  const message = id ? actions.messages.find((item) => item.id === id) : undefined;
  if (element && message) return messageMenu(element, message, actions);
  return {
    title: t("ai.pane"),
    items: [
      { id: "newSession", label: t("ai.newSession"), disabled: actions.controlsDisabled, run: actions.newSession },
      {
        id: "exportSession",
        label: t("ai.exportSession"),
        disabled: actions.exportSession === undefined,
        run: () => actions.exportSession?.(),
      },
      { id: "regenerate", label: t("ai.regenerate"), disabled: actions.running || actions.controlsDisabled || !canRegenerate(actions.messages), run: actions.regenerate },
      autoScrollItem(actions, true),
      { id: "settings", label: t("ai.settings"), dividerBefore: true, run: actions.openSettings },
    ],
  };
}

/** The actions of one session of the session menu. */
export function agentSessionContextMenu(
  session: AgentSession,
  actions: { t: Translate; copyText: (text: string) => void; rename: () => void; remove: () => void },
): AgentPanelMenu {
  const { t } = actions;
  return {
    title: t("ai.session.contextMenu"),
    items: [
      { id: "copyId", label: t("ai.session.copyId"), run: () => actions.copyText(session.id) },
      { id: "rename", label: t("ai.session.rename"), dividerBefore: true, run: actions.rename },
      { id: "delete", label: t("ai.session.delete"), danger: true, run: actions.remove },
    ],
  };
}

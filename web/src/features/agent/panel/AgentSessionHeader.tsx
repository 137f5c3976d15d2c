import { type MouseEvent as ReactMouseEvent, useState } from "react";
import type { AgentSession } from "../../../platform/bridge/records";
import { confirmAction } from "../../../shared/confirm";
import { sortAgentSessionsByRecentActivity } from "../model/sessions/model";
import { agentSessionContextMenu, type AgentPanelMenu } from "./panelContextMenu";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** A header button drawn as an icon, named by its label. */
function HeaderIconButton(props: { className: string; label: string; disabled: boolean; onClick: () => void; path: string }) {
  return (
    <button
      type="button"
      className={`${props.className} agent-header-icon`}
      disabled={props.disabled}
      onClick={props.onClick}
      title={props.label}
      aria-label={props.label}
    >
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <path d={props.path} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    </button>
  );
}

/** The pane's header: new session, search, and the session menu with rename and delete. */
export function AgentSessionHeader(props: {
  sessions: readonly AgentSession[];
  activeSession: AgentSession;
  disabled: boolean;
  displayTitle: (session: AgentSession) => string;
  onNew: () => void;
  onSearch: () => void;
  onSelect: (sessionId: string) => void;
  onRename: (sessionId: string, title: string, displayed: string) => void;
  onDelete: (sessionId: string) => void;
  /** Opens a context menu at the event's pointer. */
  onContextMenu: (event: ReactMouseEvent, menu: AgentPanelMenu) => void;
  copyText: (text: string) => void;
  t: Translate;
}) {
  const { sessions, activeSession, disabled, displayTitle, t } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  // Deleting asks first, in the program's own dialog like every other question.
  const askDelete = (session: AgentSession) => {
    void confirmAction(t("ai.confirmDeleteSession", { title: displayTitle(session) })).then((confirmed) => {
      if (confirmed) props.onDelete(session.id);
    });
  };
  return (
    <header className="agent-pane-header">
      <span className="agent-pane-title">{t("ai.pane")}</span>
      {/* Icon buttons: the session menu beside them already shows "New session" for an untitled session. */}
      <HeaderIconButton className="agent-new-session" label={t("ai.newSession")} disabled={disabled} onClick={props.onNew} path="M8 3v10M3 8h10" />
      <HeaderIconButton
        className="agent-search-session"
        label={t("ai.searchSession")}
        disabled={disabled}
        onClick={props.onSearch}
        path="M7 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9ZM10.3 10.3 13.5 13.5"
      />
      <button
        type="button"
        className="agent-session-menu-button"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        aria-label={t("ai.session.menu")}
        title={displayTitle(activeSession)}
        disabled={disabled}
        onClick={() => setMenuOpen((open) => !open)}
      >
        {displayTitle(activeSession)}
      </button>
      {menuOpen && !disabled && (
        <ul className="agent-session-menu" role="menu" aria-label={t("ai.session.menu")}>
          {sortAgentSessionsByRecentActivity(sessions).map((session) => {
            const title = displayTitle(session);
            return (
              <li
                key={session.id}
                role="none"
                className={session.id === activeSession.id ? "active" : undefined}
                data-session-id={session.id}
                onContextMenu={(event) => {
                  // A rename field keeps the pane's editing menu.
                  if (renaming?.id === session.id) return;
                  event.stopPropagation();
                  props.onContextMenu(
                    event,
                    agentSessionContextMenu(session, {
                      t,
                      copyText: props.copyText,
                      rename: () => setRenaming({ id: session.id, title }),
                      remove: () => askDelete(session),
                    }),
                  );
                }}
              >
                {renaming?.id === session.id ? (
                  <input
                    className="agent-session-rename"
                    aria-label={t("ai.session.renamePrompt")}
                    autoFocus
                    value={renaming.title}
                    onChange={(event) => setRenaming({ id: session.id, title: event.target.value })}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") {
                        props.onRename(session.id, renaming.title, title);
                        setRenaming(null);
                      } else if (event.key === "Escape") setRenaming(null);
                    }}
                  />
                ) : (
                  <button
                    type="button"
                    role="menuitem"
                    className="agent-session-item"
                    onClick={() => {
                      setMenuOpen(false);
                      props.onSelect(session.id);
                    }}
                  >
                    {title}
                  </button>
                )}
                <button type="button" className="agent-session-rename-button" onClick={() => setRenaming({ id: session.id, title })}>
                  {t("ai.session.rename")}
                </button>
                <button type="button" className="agent-session-delete-button" onClick={() => askDelete(session)}>
                  {t("ai.session.delete")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </header>
  );
}

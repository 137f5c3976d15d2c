import { useState } from "react";
import type { AgentSession } from "../../../platform/bridge/records";
import { ModalDialog } from "../../../shared/ModalDialog";
import { matchRanges, normalizeSessionSearchQuery, searchAgentSessions, sessionSearchPreview, type HighlightedText } from "../model/sessions/search";

type Translate = (key: string, params?: Record<string, string | number>) => string;

function Marked({ value }: { value: HighlightedText }) {
  const parts: React.ReactNode[] = [];
  let at = 0;
  value.marks.forEach(([start, end], index) => {
    if (start > at) parts.push(value.text.slice(at, start));
    parts.push(
      <mark key={index} className="agent-session-search-mark">
        {value.text.slice(start, end)}
      </mark>,
    );
    at = end;
  });
  if (at < value.text.length) parts.push(value.text.slice(at));
  return <>{parts}</>;
}

/** Searches the workspace's sessions by title and message text; choosing one selects it. */
export function AgentSessionSearchDialog(props: {
  sessions: readonly AgentSession[];
  displayTitle: (session: AgentSession) => string;
  onSelect: (sessionId: string) => void;
  onClose: () => void;
  t: Translate;
}) {
  const { sessions, displayTitle, onSelect, onClose, t } = props;
  const [query, setQuery] = useState("");
  const results = searchAgentSessions(sessions, query, displayTitle);
  const needle = normalizeSessionSearchQuery(query);
  const header = !needle
    ? t("ai.searchSessionRecent")
    : results.length === 0
      ? t("ai.searchSessionEmpty")
      : t("ai.searchSessionResultCount", { count: results.length });
  const choose = (sessionId: string) => {
    onSelect(sessionId);
    onClose();
  };
  return (
    <ModalDialog title={t("ai.searchSession")} onClose={onClose} className="agent-session-search" closeOnBackdrop>
      <input
        className="agent-session-search-input"
        autoFocus
        value={query}
        placeholder={t("ai.searchSessionPlaceholder")}
        aria-label={t("ai.searchSession")}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && results.length > 0) {
            event.preventDefault();
            choose(results[0].id);
          }
        }}
      />
      <div className="agent-session-search-header">{header}</div>
      <ol className="agent-session-search-results">
        {results.map((session, index) => {
          const title = displayTitle(session);
          return (
            <li key={session.id}>
              <button type="button" className="agent-session-search-result" onClick={() => choose(session.id)}>
                <span className="agent-session-search-index">{index + 1}</span>
                <span className="agent-session-search-title">
                  <Marked value={{ text: title, marks: matchRanges(title, needle) }} />
                </span>
                <span className="agent-session-search-preview">
                  <Marked value={sessionSearchPreview(session, query)} />
                </span>
              </button>
            </li>
          );
        })}
      </ol>
    </ModalDialog>
  );
}

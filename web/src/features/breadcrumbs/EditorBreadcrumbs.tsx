import { useEffect, useMemo, useState } from "react";
import { getEditorDocumentContent, subscribeEditorDocumentContent } from "../../workbench/documents/model/document-store";
import type { EditorTab } from "../../workbench/documents/model/tabs";
import type { EditorPaneHeaderProps } from "../../workbench/panes/registry";
import { DocumentBreadcrumbs } from "./DocumentBreadcrumbs";
import { extractDocumentSymbols, findDocumentSymbolPath, SYMBOL_REFRESH_DEBOUNCE_MS, symbolLanguageFor, type DocumentSymbol } from "./model/symbols";

/** Kinds without breadcrumbs and symbols. */
const NO_BREADCRUMB_KINDS = new Set(["web", "pdf", "image", "mindmap", "office", "plugin"]);

function hasBreadcrumbs(tab: EditorTab): boolean {
  return !NO_BREADCRUMB_KINDS.has(tab.kind ?? "file") && !tab.largeFile;
}

/** The document symbols of a text tab: again 250 ms after the last edit, at once on a new tab, language or content version. */
function useDocumentSymbols(tab: EditorTab, enabled: boolean): DocumentSymbol[] {
  const [edits, setEdits] = useState(0);
  const { id, treeSitterGrammar, contentVersion } = tab;
  const languageId = symbolLanguageFor(tab);
  useEffect(() => {
    if (!enabled) return;
    let timer: number | undefined;
    const unsubscribe = subscribeEditorDocumentContent(id, () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setEdits((count) => count + 1), SYMBOL_REFRESH_DEBOUNCE_MS);
    });
    return () => {
      window.clearTimeout(timer);
      unsubscribe();
    };
  }, [enabled, id]);
  return useMemo(
    () => (enabled ? extractDocumentSymbols({ content: getEditorDocumentContent(tab), languageId, treeSitterGrammar }) : []),
    // The content comes from the store; `edits` and `contentVersion` say when it changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [enabled, id, languageId, treeSitterGrammar, contentVersion, edits],
  );
}

/** The breadcrumbs over a text pane: the file's path and the symbols around the cursor. */
export function EditorBreadcrumbs({ tab, cursorLine, operations }: EditorPaneHeaderProps) {
  const shown = hasBreadcrumbs(tab);
  const symbols = useDocumentSymbols(tab, shown);
  const chain = useMemo(() => findDocumentSymbolPath(symbols, cursorLine), [symbols, cursorLine]);
  if (!shown) return null;
  return (
    <DocumentBreadcrumbs
      tab={tab}
      workspacePath={operations.state.workspacePath}
      symbols={symbols}
      chain={chain}
      listDirectory={operations.listDirectory}
      openFile={operations.openFile}
      openLocation={(path, line, column) => void operations.openEditorLocation(path, line, column)}
      openContextMenu={operations.openContextMenu}
    />
  );
}

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { prepareWindow, readWindowKind } from "./bootstrap";
import { AppRoot } from "./features/shell/AppRoot";
import { AppShell } from "./features/shell/AppShell";
import { I18nProvider } from "./i18n/I18nProvider";
import { ClipboardAccessProvider } from "./shared/ClipboardAccessProvider";

const windowKind = readWindowKind(window.location.search);
prepareWindow(windowKind);

// The notification window's content arrives with its own feature; until then its root stays empty.
function CompletionToastRoot() {
  return <div className="completion-toast-root" />;
}

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <I18nProvider>
        <ClipboardAccessProvider>
          <AppRoot>{windowKind === "completion-toast" ? <CompletionToastRoot /> : <AppShell />}</AppRoot>
        </ClipboardAccessProvider>
      </I18nProvider>
    </StrictMode>,
  );
}

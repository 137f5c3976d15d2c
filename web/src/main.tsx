import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { prepareWindow, readWindowKind } from "./bootstrap";
import { CompletionToastWindow } from "./features/agent/completion/CompletionToastWindow";
import { AppRoot } from "./features/shell/AppRoot";
import { AppShell } from "./features/shell/AppShell";
import { I18nProvider } from "./i18n/I18nProvider";
import { ClipboardAccessProvider } from "./shared/ClipboardAccessProvider";

const windowKind = readWindowKind(window.location.search);
prepareWindow(windowKind);

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <I18nProvider>
        <ClipboardAccessProvider>
          <AppRoot>{windowKind === "completion-toast" ? <CompletionToastWindow /> : <AppShell />}</AppRoot>
        </ClipboardAccessProvider>
      </I18nProvider>
    </StrictMode>,
  );
}

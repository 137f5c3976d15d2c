import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { WindowKind } from "./bootstrap";
import { CompletionToastWindow } from "./features/agent/completion/CompletionToastWindow";
import { AppRoot } from "./shell/AppRoot";
import { AppShell } from "./shell/AppShell";
import "./shell/contributions";
import { I18nProvider } from "./shared/i18n/I18nProvider";
import { ClipboardAccessProvider } from "./shared/ClipboardAccessProvider";

/** Renders the window's interface into the container, replacing what it holds. */
export function startApp(container: HTMLElement, windowKind: WindowKind): void {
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

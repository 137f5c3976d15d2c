import type { ReactNode } from "react";
import { ConfirmDialogHost } from "../shared/ConfirmDialogHost";
import { useBrowserShortcutGuard } from "./useBrowserShortcutGuard";

export function AppRoot({ children }: { children: ReactNode }) {
  useBrowserShortcutGuard();
  return (
    <>
      {children}
      <ConfirmDialogHost />
    </>
  );
}

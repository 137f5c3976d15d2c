import type { ReactNode } from "react";
import { useBrowserShortcutGuard } from "./useBrowserShortcutGuard";

export function AppRoot({ children }: { children: ReactNode }) {
  useBrowserShortcutGuard();
  return <>{children}</>;
}

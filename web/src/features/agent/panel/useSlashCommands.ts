import { useEffect, useState } from "react";
import { commands, isDesktopRuntime } from "../../../platform/bridge";
import type { AiSlashCommandSelection } from "../../../platform/bridge/records";
import { defaultInternalSlashCommands } from "../model/compose/slash";

/** The slash command list, reloaded on a locale or workspace change; the built-ins when it cannot be listed. */
export function useSlashCommands(workspacePath: string | null, locale: string): AiSlashCommandSelection[] {
  const [loaded, setLoaded] = useState<{ key: string; commands: AiSlashCommandSelection[] } | null>(null);
  const key = `${locale}\n${workspacePath ?? ""}`;
  useEffect(() => {
    if (!isDesktopRuntime()) return;
    let current = true;
    commands.aiListSlashCommands({ workspacePath, locale }).then(
      (reply) => {
        if (current && Array.isArray(reply?.commands)) setLoaded({ key, commands: reply.commands });
      },
      () => {
        if (current) setLoaded(null);
      },
    );
    return () => {
      current = false;
    };
  }, [workspacePath, locale, key]);
  return loaded?.key === key ? loaded.commands : defaultInternalSlashCommands(locale);
}

import { useEffect, useMemo, useState } from "react";
import { listPlugins } from "../../platform/bridge/commands/plugin-manager";
import type { LanguageContributingManifest } from "../editor/languages";
import { buildPluginActivityEntries, type PluginActivityEntry, type PluginForActivity } from "../shell/layout-model";
import type { BuildPlugin } from "./unified-build";

export type ShellPlugin = PluginForActivity & BuildPlugin & { manifest?: (PluginForActivity["manifest"] & BuildPlugin["manifest"]) | null };

export type ShellPluginList = { plugins: readonly ShellPlugin[]; activityEntries: readonly PluginActivityEntry[] };

/**
 * The installed plugins, listed once when the shell starts (a failure leaves
 * the list empty); the enabled ones' manifests go to the editor's languages.
 */
export function useShellPluginList(
  setExtensionManifests: (manifests: readonly LanguageContributingManifest[]) => void,
  locale?: string,
): ShellPluginList {
  const [plugins, setPlugins] = useState<readonly ShellPlugin[]>([]);
  useEffect(() => {
    let current = true;
    listPlugins().then(
      (items) => {
        if (!current) return;
        const list = (Array.isArray(items) ? items : []) as unknown as ShellPlugin[];
        setPlugins(list);
        setExtensionManifests(
          list
            .filter((plugin) => plugin.enabled && plugin.manifest)
            .map((plugin) => ({ ...(plugin.manifest as object), id: plugin.id, enabled: true }) as LanguageContributingManifest),
        );
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
    // Listed once; later refreshes belong to the plugin management panels.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const activityEntries = useMemo(() => buildPluginActivityEntries(plugins, locale), [plugins, locale]);
  return { plugins, activityEntries };
}

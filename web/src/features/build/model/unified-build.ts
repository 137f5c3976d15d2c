// The build control's pure rules: which plugin adapters it offers, and what
// keeps a chosen provider from building or running.

export type BuildPluginManifest = {
  contributes?: {
    activityBar?: { id: string; title: string; order?: number }[];
    views?: { id: string; container?: string; type?: string }[];
    buildAdapters?: { id: string; view: string; type: string }[];
  } | null;
};

export type BuildPlugin = { id: string; enabled: boolean; manifest?: BuildPluginManifest | null; validationError?: string | null };

export type UnifiedBuildAdapter = {
  key: string;
  pluginId: string;
  adapterId: string;
  label: string;
  order: number;
  type: string;
  viewId: string;
};

export const KEIL_ADAPTER_TYPE = "keil-uvprojx";
export const QT_CMAKE_ADAPTER_TYPE = "qt-qmake-cmake";

/**
 * One entry per build adapter of an enabled, valid plugin whose view is a
 * "build" view in an activity bar container of that same plugin; sorted by the
 * container's order, then its title, then the key.
 */
export function collectUnifiedBuildAdapters(plugins: readonly BuildPlugin[], locale?: string): UnifiedBuildAdapter[] {
  const entries: UnifiedBuildAdapter[] = [];
  for (const plugin of plugins) {
    if (!plugin.enabled || !plugin.manifest || plugin.validationError) continue;
    const contributes = plugin.manifest.contributes ?? {};
    for (const adapter of contributes.buildAdapters ?? []) {
      const view = (contributes.views ?? []).find((item) => item.id === adapter.view && item.type === "build");
      const container = view && (contributes.activityBar ?? []).find((item) => item.id === view.container);
      if (!container) continue;
      entries.push({
        key: `${plugin.id}:${adapter.id}`,
        pluginId: plugin.id,
        adapterId: adapter.id,
        label: container.title,
        order: container.order ?? 0,
        type: adapter.type,
        viewId: `plugin:${plugin.id}:${container.id}`,
      });
    }
  }
  return entries.sort(
    (a, b) => a.order - b.order || a.label.localeCompare(b.label, locale) || a.key.localeCompare(b.key, locale),
  );
}

export type QtTargetInfo = { name: string; runnable?: boolean; requiresPrivateBuild?: boolean };

/** What the build control knows of a provider when it decides. */
export type UnifiedBuildProviderState =
  | { type: typeof KEIL_ADAPTER_TYPE; target: string; installation: unknown }
  | { type: typeof QT_CMAKE_ADAPTER_TYPE; target: string; cmakeGenerated: boolean; targets: readonly QtTargetInfo[] };

/** The message key of what must be set up in the plugin's panel first, or null. */
export function unifiedBuildConfigurationIssue(provider: UnifiedBuildProviderState): string | null {
  if (provider.type === KEIL_ADAPTER_TYPE) return provider.installation ? null : "buildControl.keilRequired";
  if (!provider.cmakeGenerated) return "buildControl.qtCmakeRequired";
  const target = provider.targets.find((item) => item.name === provider.target);
  return target?.requiresPrivateBuild ? "buildControl.qtPrivateRequired" : null;
}

export function canBuildWith(provider: UnifiedBuildProviderState): boolean {
  return provider.target !== "" && unifiedBuildConfigurationIssue(provider) === null;
}

/** Running needs what building needs, and a Qt target that is a program. */
export function canRunWith(provider: UnifiedBuildProviderState): boolean {
  if (!canBuildWith(provider) || provider.type !== QT_CMAKE_ADAPTER_TYPE) return false;
  return provider.targets.some((item) => item.name === provider.target && item.runnable === true);
}

/**
 * The build adapter whose "build" view sits in the given container of the
 * plugin, with the container's title; null when the container has none (the
 * container then shows whatever else it contributes).
 */
export function buildAdapterForContainer(
  plugin: BuildPlugin,
  containerId: string,
): { adapterId: string; type: string; title: string } | null {
  if (!plugin.manifest) return null;
  const contributes = plugin.manifest.contributes ?? {};
  const container = (contributes.activityBar ?? []).find((item) => item.id === containerId);
  if (!container) return null;
  for (const adapter of contributes.buildAdapters ?? []) {
    const view = (contributes.views ?? []).find((item) => item.id === adapter.view);
    if (view?.type === "build" && view.container === containerId) {
      return { adapterId: adapter.id, type: adapter.type, title: container.title };
    }
  }
  return null;
}

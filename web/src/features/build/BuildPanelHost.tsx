import type { ReactNode } from "react";
import { KeilBuildPanel } from "./KeilBuildPanel";
import { QtCmakeBuildPanel } from "./QtCmakeBuildPanel";
import { type BuildPlugin, buildAdapterForContainer, KEIL_ADAPTER_TYPE, QT_CMAKE_ADAPTER_TYPE } from "./unified-build";

export type BuildPanelContext = { workspacePath: string | null };

/**
 * The side view of a plugin container whose "build" view is named by a build
 * adapter: that adapter's panel, titled by the container. Null for any other
 * container (and for adapter types without a panel), so the caller shows what
 * it would otherwise. Each container gets its own panel instance.
 */
export function renderBuildPanelForContainer(plugin: BuildPlugin, containerId: string, context: BuildPanelContext): ReactNode | null {
  const adapter = buildAdapterForContainer(plugin, containerId);
  if (!adapter) return null;
  const key = `${plugin.id}:${containerId}`;
  if (adapter.type === QT_CMAKE_ADAPTER_TYPE) return <QtCmakeBuildPanel key={key} title={adapter.title} workspacePath={context.workspacePath} />;
  if (adapter.type === KEIL_ADAPTER_TYPE) return <KeilBuildPanel key={key} title={adapter.title} workspacePath={context.workspacePath} />;
  return null;
}

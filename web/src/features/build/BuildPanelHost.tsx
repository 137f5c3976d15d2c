import type { ReactNode } from "react";
import { KeilBuildPanel } from "./KeilBuildPanel";
import { QtCmakeBuildPanel } from "./QtCmakeBuildPanel";
import { KEIL_ADAPTER_TYPE, QT_CMAKE_ADAPTER_TYPE } from "./model/unified-build";
import type { BuildPanelRequest } from "../../workbench/frame/registry";

/**
 * The side view of a plugin container whose "build" view is named by a build
 * adapter: that adapter's panel, titled by the container. Null for adapter
 * types without a panel, so the caller shows what it would otherwise. Each
 * container gets its own panel instance.
 */
export function renderBuildPanel(request: BuildPanelRequest): ReactNode | null {
  const key = `${request.pluginId}:${request.containerId}`;
  if (request.type === QT_CMAKE_ADAPTER_TYPE) return <QtCmakeBuildPanel key={key} title={request.title} workspacePath={request.workspacePath} />;
  if (request.type === KEIL_ADAPTER_TYPE) return <KeilBuildPanel key={key} title={request.title} workspacePath={request.workspacePath} />;
  return null;
}

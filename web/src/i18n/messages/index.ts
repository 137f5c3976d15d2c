import { agentEnUS, agentZhCN } from "./agent";
import { agentRunEnUS, agentRunZhCN } from "./agent-run";
import { agentRenderEnUS, agentRenderZhCN } from "./agentRender";
import { agentPanelEnUS, agentPanelZhCN } from "./agentPanel";
import { enUSBase } from "./en-US";
import { feedbackEnUS, feedbackZhCN } from "./feedback";
import { enUSPluginMessages, zhCNPluginMessages } from "./plugins";
import { settingsEnUS, settingsZhCN } from "./settings";
import { zhCNBase } from "./zh-CN";

export const enUS: Record<string, string> = { ...enUSBase, ...enUSPluginMessages, ...feedbackEnUS, ...settingsEnUS, ...agentEnUS, ...agentRunEnUS, ...agentRenderEnUS, ...agentPanelEnUS };
export const zhCN: Record<string, string> = { ...zhCNBase, ...zhCNPluginMessages, ...feedbackZhCN, ...settingsZhCN, ...agentZhCN, ...agentRunZhCN, ...agentRenderZhCN, ...agentPanelZhCN };

/** Every table merged into the main one, so a test can refuse a key defined twice. */
export const messageTableParts = {
  "en-US": [enUSBase, enUSPluginMessages, feedbackEnUS, settingsEnUS, agentEnUS, agentRunEnUS, agentRenderEnUS, agentPanelEnUS] as Record<string, string>[],
  "zh-CN": [zhCNBase, zhCNPluginMessages, feedbackZhCN, settingsZhCN, agentZhCN, agentRunZhCN, agentRenderZhCN, agentPanelZhCN] as Record<string, string>[],
};

import { enUSBase } from "./en-US";
import { feedbackEnUS, feedbackZhCN } from "./feedback";
import { enUSPluginMessages, zhCNPluginMessages } from "./plugins";
import { zhCNBase } from "./zh-CN";

export const enUS: Record<string, string> = { ...enUSBase, ...enUSPluginMessages, ...feedbackEnUS };
export const zhCN: Record<string, string> = { ...zhCNBase, ...zhCNPluginMessages, ...feedbackZhCN };

/** Every table merged into the main one, so a test can refuse a key defined twice. */
export const messageTableParts = {
  "en-US": [enUSBase, enUSPluginMessages, feedbackEnUS] as Record<string, string>[],
  "zh-CN": [zhCNBase, zhCNPluginMessages, feedbackZhCN] as Record<string, string>[],
};

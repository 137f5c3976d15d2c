import { agentEnUS, agentZhCN } from "./agent";
import { agentRunEnUS, agentRunZhCN } from "./agent-run";
import { agentRenderEnUS, agentRenderZhCN } from "./agentRender";
import { agentPanelEnUS, agentPanelZhCN } from "./agentPanel";
import { editorEnUS, editorZhCN } from "./editor";
import { enUSBase } from "./en-US";
import { feedbackEnUS, feedbackZhCN } from "./feedback";
import { enUSPluginMessages, zhCNPluginMessages } from "./plugins";
import { mindmapEnUS, mindmapZhCN } from "./mindmap";
import { remoteEnUS, remoteZhCN } from "./remote";
import { markdownEnUS, markdownZhCN } from "./markdown";
import { settingsEnUS, settingsZhCN } from "./settings";
import { workspaceEnUS, workspaceZhCN } from "./workspace";
import { zhCNBase } from "./zh-CN";
import { updateEnUS, updateZhCN } from "./update";
import { terminalEnUS, terminalZhCN } from "./terminal";
import { buildEnUS, buildZhCN } from "./build";
import { pdfImageEnUS, pdfImageZhCN } from "./pdf-image";
import {
  docxPreviewEnUS,
  docxPreviewZhCN,
  officePreviewEnUS,
  officePreviewZhCN,
  pptxPreviewEnUS,
  pptxPreviewZhCN,
  xlsxPreviewEnUS,
  xlsxPreviewZhCN,
} from "./previews";

// One table per line, so that tables added side by side merge cleanly.
const enUSParts: Record<string, string>[] = [
  enUSBase,
  enUSPluginMessages,
  feedbackEnUS,
  settingsEnUS,
  agentEnUS,
  agentRunEnUS,
  agentRenderEnUS,
  workspaceEnUS,
  agentPanelEnUS,
  editorEnUS,
  mindmapEnUS,
  updateEnUS,
  remoteEnUS,
  markdownEnUS,
  terminalEnUS,
  buildEnUS,
  pdfImageEnUS,
  officePreviewEnUS,
  docxPreviewEnUS,
  pptxPreviewEnUS,
  xlsxPreviewEnUS,
];
const zhCNParts: Record<string, string>[] = [
  zhCNBase,
  zhCNPluginMessages,
  feedbackZhCN,
  settingsZhCN,
  agentZhCN,
  agentRunZhCN,
  agentRenderZhCN,
  workspaceZhCN,
  agentPanelZhCN,
  editorZhCN,
  mindmapZhCN,
  updateZhCN,
  remoteZhCN,
  markdownZhCN,
  terminalZhCN,
  buildZhCN,
  pdfImageZhCN,
  officePreviewZhCN,
  docxPreviewZhCN,
  pptxPreviewZhCN,
  xlsxPreviewZhCN,
];

export const enUS: Record<string, string> = Object.assign({}, ...enUSParts);
export const zhCN: Record<string, string> = Object.assign({}, ...zhCNParts);

/** Every table merged into the main one, so a test can refuse a key defined twice. */
export const messageTableParts = {
  "en-US": enUSParts,
  "zh-CN": zhCNParts,
};

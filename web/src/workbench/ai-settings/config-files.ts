// Reading and writing `providers.json` and `global_rules.md` through the
// backend; outside the desktop runtime (a plain browser) the defaults stand in.
import { commands, isDesktopRuntime } from "../../platform/bridge";
import type { GlobalRulesFile } from "../../platform/bridge/records";
import {
  type AiModelsConfigSnapshot,
  defaultModelsConfigContents,
  normalizeModelsConfigResponse,
  parseAiModelsConfigContents,
} from "./model/model";

const BROWSER_MODELS_PATH = "providers.json";
const BROWSER_RULES_PATH = ".brackwen/rules";

export async function loadAiModelsConfig(): Promise<AiModelsConfigSnapshot> {
  if (!isDesktopRuntime()) {
    const contents = defaultModelsConfigContents();
    return { path: BROWSER_MODELS_PATH, rulesPath: BROWSER_RULES_PATH, contents, settings: parseAiModelsConfigContents(contents) };
  }
  return normalizeModelsConfigResponse(await commands.aiReadModelsConfig());
}

export async function saveAiModelsConfig(contents: string): Promise<AiModelsConfigSnapshot> {
  if (!isDesktopRuntime()) {
    return { path: BROWSER_MODELS_PATH, rulesPath: BROWSER_RULES_PATH, contents, settings: parseAiModelsConfigContents(contents) };
  }
  return normalizeModelsConfigResponse(await commands.aiWriteModelsConfig({ contents }));
}

export async function loadAiGlobalRulesFile(): Promise<GlobalRulesFile> {
  if (!isDesktopRuntime()) return { path: `${BROWSER_RULES_PATH}/global_rules.md`, contents: "" };
  return commands.aiReadGlobalRulesFile();
}

export async function saveAiGlobalRulesFile(contents: string): Promise<GlobalRulesFile> {
  if (!isDesktopRuntime()) return { path: `${BROWSER_RULES_PATH}/global_rules.md`, contents };
  return commands.aiWriteGlobalRulesFile({ contents });
}

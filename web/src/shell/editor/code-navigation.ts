// Code navigation requests of an editor pane and how their replies read: the
// first location to open and the status message.
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import {
  lspFindReferences,
  lspGotoDeclaration,
  lspGotoDefinition,
  lspGotoDefinitionOrDeclaration,
} from "../../platform/bridge/commands/code-navigation";
import type { EditorLocation } from "../../workbench/documents/model/navigation";

export type CodeNavigationKind = "definition" | "declaration" | "references" | "definitionOrDeclaration";

export type CodeNavigationRequest = {
  path: string;
  languageId: string;
  content: string;
  workspacePath: string | null;
  symbol: string | null;
  line: number;
  column: number;
};

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** The trimmed selection when it is one identifier, else null. */
export function navigationSymbol(selection: string | null | undefined): string | null {
  const text = (selection ?? "").trim();
  return IDENTIFIER.test(text) ? text : null;
}

export function buildCodeNavigationRequest(
  tab: { path: string; languageId: string },
  content: string,
  workspacePath: string | null,
  position: { line: number; column: number },
  selection: string | null,
): CodeNavigationRequest {
  return {
    path: tab.path,
    languageId: tab.languageId,
    content,
    workspacePath,
    symbol: navigationSymbol(selection),
    line: position.line,
    column: position.column,
  };
}

function readLocations(value: unknown): EditorLocation[] {
  if (!Array.isArray(value)) return [];
  const locations: EditorLocation[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const record = item as Record<string, unknown>;
    if (typeof record.path !== "string") continue;
    locations.push({
      path: record.path,
      line: typeof record.line === "number" ? record.line : 1,
      column: typeof record.column === "number" ? record.column : 1,
    });
  }
  return locations;
}

const MESSAGES = {
  definition: { none: "editor.noDefinitionFound", some: "editor.definitionResults" },
  declaration: { none: "editor.noDeclarationFound", some: "editor.declarationResults" },
  references: { none: "editor.noReferencesFound", some: "editor.referenceResults" },
} as const;

export type CodeNavigationOutcome = { location: EditorLocation | null; status: StatusMessage };

/**
 * Runs one request and reads its reply: the first location (null when empty)
 * and the message, chosen by the kind, or by `targetKind` for the combined
 * command.
 */
export async function runCodeNavigation(kind: CodeNavigationKind, request: CodeNavigationRequest): Promise<CodeNavigationOutcome> {
  let locations: EditorLocation[];
  let messages: (typeof MESSAGES)[keyof typeof MESSAGES];
  const args = { request: request as unknown as Record<string, unknown> };
  if (kind === "definitionOrDeclaration") {
    const reply = (await lspGotoDefinitionOrDeclaration(args)) as Record<string, unknown> | null;
    locations = readLocations(reply?.locations);
    messages = reply?.targetKind === "declaration" ? MESSAGES.declaration : MESSAGES.definition;
  } else {
    const call = kind === "definition" ? lspGotoDefinition : kind === "declaration" ? lspGotoDeclaration : lspFindReferences;
    locations = readLocations(await call(args));
    messages = MESSAGES[kind];
  }
  if (locations.length === 0) return { location: null, status: i18nMessage(messages.none) };
  return { location: locations[0], status: i18nMessage(messages.some, { count: locations.length }) };
}

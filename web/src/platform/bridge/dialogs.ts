import { FRAMEWORK } from "./framework";
import { invokeCommand } from "./runtime";

type DialogFilter = { name: string; extensions: string[] };

function singlePath(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

async function openDialog(options: { directory: boolean; filters?: DialogFilter[] }): Promise<string | null> {
  const args: Record<string, unknown> = { multiple: false, directory: options.directory };
  if (options.filters) args.filters = options.filters;
  return singlePath(await invokeCommand(FRAMEWORK.dialogOpen, args));
}

export function pickFile(): Promise<string | null> {
  return openDialog({ directory: false });
}

export function pickPluginPackage(): Promise<string | null> {
  return openDialog({ directory: false, filters: [{ name: "Brackwen Plugin", extensions: ["bwex", "zip"] }] });
}

export function pickDirectory(): Promise<string | null> {
  return openDialog({ directory: true });
}

export async function pickSavePath(defaultPath: string): Promise<string | null> {
  return singlePath(await invokeCommand(FRAMEWORK.dialogSave, { defaultPath }));
}

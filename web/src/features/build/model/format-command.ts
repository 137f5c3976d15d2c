// The text a finished build step leaves in the output views: the command line
// as it ran, where it ran, how it ended and what it printed.

/** A finished external process as the build commands reply it. */
export type ProcessRunResult = {
  program: string;
  args: readonly string[];
  cwd: string;
  exitCode?: number | null;
  success?: boolean;
  stdout: string;
  stderr: string;
};

/** An element holding white space or a double quote goes in double quotes, its quotes escaped. */
export function quoteCommandElement(element: string): string {
  if (!/[\s"]/.test(element)) return element;
  return `"${element.replace(/"/g, '\\"')}"`;
}

function formatProcessResult(result: ProcessRunResult, withExitCode: boolean): string {
  const lines = [`> ${[result.program, ...result.args].map(quoteCommandElement).join(" ")}`, `cwd: ${result.cwd}`];
  if (withExitCode && typeof result.exitCode === "number") lines.push(`exit code: ${result.exitCode}`);
  for (const stream of [result.stdout, result.stderr]) {
    const text = stream.trimEnd();
    if (text.trim() !== "") lines.push(text);
  }
  return lines.join("\n");
}

export const formatKeilCommand = (result: ProcessRunResult): string => formatProcessResult(result, true);
export const formatUnifiedBuildCommand = (result: ProcessRunResult): string => formatProcessResult(result, true);
export const formatQtCmakeCommand = (result: ProcessRunResult): string => formatProcessResult(result, false);

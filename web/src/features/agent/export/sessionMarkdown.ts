// A conversation written out as Markdown, for the "Export session" button
// and the feedback dialog's current-session attachment. Every secret the
// program knows of is taken out of every text before it is written: the
// exported file leaves this computer with a bug report.
import type { AgentMessage, AgentSession, AiPatchProposal } from "../../../platform/bridge/records";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import { toolEventLabel } from "../render/toolActivity";
import { displaySessionTitle } from "../model/sessions/actions";
import { assistantFinalAnswerText } from "../model/text/protocol";

export type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The secrets an export must not contain. */
export type ExportSecrets = readonly string[];

/** Every key the settings hold: the top-level key, each provider's, the broker token and account token. */
export function exportSecretsFromSettings(settings: AiSettings | null, extra: readonly string[] = []): string[] {
  const out = new Set<string>();
  const add = (value: unknown) => {
    if (typeof value === "string" && value.trim().length > 0) out.add(value.trim());
  };
  if (settings) {
    add(settings.apiKey);
    for (const provider of settings.providers) add(provider.auth);
    add(settings.webSearchBroker.token);
    add(settings.webSearchBroker.accountDeviceTrustToken);
  }
  for (const value of extra) add(value);
  return [...out].sort((left, right) => right.length - left.length);
}

const BEARER = /bearer\s+[A-Za-z0-9._-]+/giu;
// The value after an "x-api-key" name, whether written as a header line, a
// JSON member or an assignment: the separator and any quote are kept.
const X_API_KEY = /(x-api-key["']?\s*[:=]\s*["']?)([^\s"',;}]+)/giu;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&");
}

/** The text without bearer tokens, "x-api-key" values or any of the given secrets. */
export function redactSecrets(text: string, secrets: ExportSecrets): string {
  let out = text;
  for (const secret of secrets) {
    if (secret.length > 0) out = out.replace(new RegExp(escapeRegExp(secret), "gu"), "[redacted]");
  }
  out = out.replace(BEARER, "Bearer [redacted]");
  out = out.replace(X_API_KEY, (_match, name: string, value: string) => (value === "[redacted]" ? `${name}${value}` : `${name}[redacted]`));
  return out;
}

function isoTime(value: number): string {
  const date = new Date(Number.isFinite(value) ? value : 0);
  return Number.isNaN(date.getTime()) ? new Date(0).toISOString() : date.toISOString();
}

function patchOf(message: AgentMessage): AiPatchProposal | null {
  const patch = message.patchProposal;
  return typeof patch === "object" && patch !== null && typeof (patch as AiPatchProposal).diff === "string"
    ? (patch as AiPatchProposal)
    : null;
}

function messageBody(message: AgentMessage): string {
  return message.role === "assistant" ? assistantFinalAnswerText(message) : message.content;
}

function fencedDiff(diff: string): string[] {
  const longest = Math.max(2, ...Array.from(diff.matchAll(/`+/gu), (match) => match[0].length));
  const fence = "`".repeat(longest + 1);
  return [`${fence}diff`, diff.replace(/\n$/u, ""), fence];
}

function messageLines(message: AgentMessage, t: Translate, clean: (text: string) => string): string[] {
  const lines: string[] = [];
  lines.push(`## ${t(message.role === "user" ? "ai.export.user" : "ai.export.assistant")}`, "", clean(messageBody(message)), "");
  const images = message.images ?? [];
  if (images.length > 0) {
    lines.push(`${t("ai.export.images", { count: images.length })}: ${images.map((image) => clean(image.name)).join(", ")}`, "");
  }
  const slash = message.slashCommands ?? [];
  if (slash.length > 0) {
    lines.push(`### ${t("ai.slash.enabled")}`, "");
    for (const command of slash) lines.push(`- /${clean(command.label)}: ${clean(command.prompt)}`);
    lines.push("");
  }
  const tools = message.toolEvents ?? [];
  if (tools.length > 0) {
    const callCount = tools.filter((event) => event.kind === "start").length;
    lines.push(`### ${t("ai.toolEvents", { eventCount: tools.length, callCount })}`, "");
    for (const event of tools) {
      const label = toolEventLabel(event);
      lines.push(`#### ${t(label.key, label.params)}`, "", clean(event.text), "");
    }
  }
  const subagents = message.subagents ?? [];
  if (subagents.length > 0) {
    lines.push(`### ${t("ai.subagents", { count: subagents.length })}`, "");
    for (const subagent of subagents) {
      lines.push(`#### ${clean(subagent.name)}`, "", `${t("ai.subagent.prompt")}:`, "", clean(subagent.prompt), "");
      const result = typeof subagent.result === "string" ? subagent.result : "";
      const error = typeof subagent.error === "string" ? subagent.error : "";
      if (result) lines.push(`${t("ai.subagent.result")}:`, "", clean(result), "");
      else if (error) lines.push(`${t("ai.subagent.errorDetail")}:`, "", clean(error), "");
    }
  }
  const seen = new Set<string>();
  const files = (message.modifiedFiles ?? []).filter((file) => !seen.has(file.path) && seen.add(file.path));
  if (files.length > 0) {
    lines.push(`### ${t("ai.modifiedFiles.label")}`, "");
    for (const file of files) {
      const path = file.external === true ? `${t("ai.modifiedFiles.external")}: ${clean(file.path)}` : clean(file.path);
      const additions = typeof file.additions === "number" ? file.additions : 0;
      const deletions = typeof file.deletions === "number" ? file.deletions : 0;
      const diff = typeof file.unifiedDiff === "string" ? file.unifiedDiff : "";
      lines.push(`#### ${path}`, "", `${t(`ai.modifiedFiles.status.${file.status}`)}: +${additions} -${deletions}`, "", ...fencedDiff(clean(diff)), "");
    }
  }
  const patch = patchOf(message);
  if (patch) lines.push(...fencedDiff(clean(patch.diff)), "");
  return lines;
}

/** The conversation as Markdown: title, creation time, then each message with its records. */
export function sessionToMarkdown(session: AgentSession, secrets: ExportSecrets, t: Translate): string {
  const clean = (text: string) => redactSecrets(text, secrets);
  const lines = [`# ${clean(displaySessionTitle(session, t))}`, "", `${t("ai.export.created")}: ${isoTime(session.createdAt)}`, ""];
  for (const message of session.messages) lines.push(...messageLines(message, t, clean));
  return `${lines.join("\n").trim()}\n`;
}

const RESERVED_RUN = /[<>:"/\\|?*]+/gu;
export const EXPORT_FILE_NAME_MAX_CHARS = 80;

/** A file name from a title: reserved characters become "-", at most 80 characters, `fallback` when nothing is left. */
export function exportFileName(title: string, fallback = "ai-session"): string {
  const safe = Array.from(title.replace(RESERVED_RUN, "-").trim()).slice(0, EXPORT_FILE_NAME_MAX_CHARS).join("").trim();
  return `${safe || fallback}.md`;
}

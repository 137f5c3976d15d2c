// Sending a feedback report to the service. Every failure maps to one of
// five codes so the dialog shows one message for it.
import { FEEDBACK_MAX_TOTAL_BYTES, formatFileSize } from "./attachments";
export type FeedbackCategory = "bug" | "suggestion" | "experience" | "other";
export type FeedbackErrorCode = "too-large" | "rate-limited" | "invalid" | "unavailable" | "network";

export const FEEDBACK_TIMEOUT_MS = 30_000;

export type FeedbackPayload = {
  category: FeedbackCategory;
  message: string;
  contact: string;
  appVersion: string;
  locale: string;
  platform: string;
  attachments: { name: string; mediaType: string; size: number; source: string; base64: string }[];
};

export class FeedbackSubmissionError extends Error {
  readonly code: FeedbackErrorCode;
  constructor(code: FeedbackErrorCode, detail = "") {
    super(detail || code);
    this.name = "FeedbackSubmissionError";
    this.code = code;
  }
}

/** The code of a failed reply, from its status and its `error` field. */
export function feedbackErrorCode(status: number, error: string): FeedbackErrorCode {
  if (status === 413 || error === "payload_too_large") return "too-large";
  if (status === 429 || error === "rate_limited") return "rate-limited";
  if (status === 400 || status === 415 || error === "invalid_feedback") return "invalid";
  return "unavailable";
}

/** The message the dialog shows for a code, as a key and its parameters. */
export function feedbackErrorMessage(code: FeedbackErrorCode): { key: string; params?: Record<string, string> } {
  switch (code) {
    case "invalid":
      return { key: "feedback.error.invalid" };
    case "rate-limited":
      return { key: "feedback.error.rateLimited" };
    case "too-large":
      return { key: "feedback.error.totalTooLarge", params: { size: formatFileSize(FEEDBACK_MAX_TOTAL_BYTES) } };
    case "network":
      return { key: "feedback.error.network" };
    default:
      return { key: "feedback.error.unavailable" };
  }
}

export type SubmitOptions = {
  endpoint: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
};

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = await response.json();
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function submitFeedback(payload: FeedbackPayload, options: SubmitOptions): Promise<{ id: string }> {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? FEEDBACK_TIMEOUT_MS);
  let response: Response;
  let body: Record<string, unknown>;
  try {
    if (!options.endpoint) throw new Error("no feedback endpoint");
    response = await doFetch(options.endpoint, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(payload),
      signal: controller.signal,
    });
    body = await readJson(response);
    // A body cut short by the time-out is a network failure, not an empty reply.
    if (controller.signal.aborted) throw new Error("feedback request timed out");
  } catch (error) {
    throw new FeedbackSubmissionError("network", error instanceof Error ? error.message : String(error));
  } finally {
    clearTimeout(timer);
  }
  const id = typeof body.id === "string" ? body.id.trim() : "";
  if (response.ok && id) return { id };
  if (response.ok) throw new FeedbackSubmissionError("unavailable");
  throw new FeedbackSubmissionError(feedbackErrorCode(response.status, typeof body.error === "string" ? body.error : ""));
}

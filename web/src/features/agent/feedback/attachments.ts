// Which files the feedback dialog takes as attachments, under which limits,
// and how their bytes are sent.
export const FEEDBACK_MAX_ATTACHMENT_COUNT = 6;
export const FEEDBACK_MAX_FILE_BYTES = 5 * 1024 * 1024;
export const FEEDBACK_MAX_TOTAL_BYTES = 10 * 1024 * 1024;
export const BASE64_CHUNK_BYTES = 32_768;

export type AttachmentKind = "screenshot" | "conversation";
export type AttachmentSource = AttachmentKind | "current-session";

/** The part of a `File` the dialog reads. */
export type FeedbackFile = {
  name: string;
  type: string;
  size: number;
  lastModified: number;
  arrayBuffer: () => Promise<ArrayBuffer>;
};

export type FeedbackAttachment = {
  file: FeedbackFile;
  kind: AttachmentKind;
  source: AttachmentSource;
  mediaType: string;
};

const SCREENSHOT_TYPES = ["image/gif", "image/jpeg", "image/png", "image/webp"];
const CONVERSATION_TYPES = ["application/json", "text/markdown", "text/plain"];
const CONVERSATION_EXTENSIONS: Record<string, string> = { ".json": "application/json", ".md": "text/markdown", ".txt": "text/plain" };

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

export function attachmentKind(file: Pick<FeedbackFile, "name" | "type">): AttachmentKind | null {
  if (SCREENSHOT_TYPES.includes(file.type)) return "screenshot";
  if (CONVERSATION_TYPES.includes(file.type)) return "conversation";
  return Object.hasOwn(CONVERSATION_EXTENSIONS, extensionOf(file.name)) ? "conversation" : null;
}

/** The type sent: the file's own when it is a known one, else the one its extension names, else "text/plain". */
export function attachmentMediaType(file: Pick<FeedbackFile, "name" | "type">): string {
  if (SCREENSHOT_TYPES.includes(file.type) || CONVERSATION_TYPES.includes(file.type)) return file.type;
  return CONVERSATION_EXTENSIONS[extensionOf(file.name)] ?? "text/plain";
}

export function attachmentIdentity(file: Pick<FeedbackFile, "name" | "size" | "lastModified">): string {
  return `${file.name}:${file.size}:${file.lastModified}`;
}

/** "12 B", "1.5 KB", "5.0 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type AdmissionError = { key: string; params?: Record<string, string | number> };

/**
 * Adds files in order under the limits: a file of the wrong kind or above
 * 5 MiB is skipped with an error; a seventh file or a total above 10 MiB
 * stops the adding; a file already attached is skipped silently. A
 * current-session file replaces the earlier one. The last error is returned.
 */
export function admitAttachments(
  current: readonly FeedbackAttachment[],
  files: readonly FeedbackFile[],
  requiredKind?: AttachmentKind,
  source?: AttachmentSource,
): { attachments: FeedbackAttachment[]; error: AdmissionError | null } {
  const attachments = source === "current-session" ? current.filter((item) => item.source !== "current-session") : [...current];
  let error: AdmissionError | null = null;
  for (const file of files) {
    const kind = attachmentKind(file);
    if (kind === null || (requiredKind !== undefined && kind !== requiredKind)) {
      error = { key: "feedback.error.unsupportedFile" };
      continue;
    }
    if (file.size > FEEDBACK_MAX_FILE_BYTES) {
      error = { key: "feedback.error.fileTooLarge", params: { size: formatFileSize(FEEDBACK_MAX_FILE_BYTES) } };
      continue;
    }
    if (attachments.length >= FEEDBACK_MAX_ATTACHMENT_COUNT) {
      error = { key: "feedback.error.tooManyFiles", params: { count: FEEDBACK_MAX_ATTACHMENT_COUNT } };
      break;
    }
    const identity = attachmentIdentity(file);
    if (attachments.some((item) => attachmentIdentity(item.file) === identity)) continue;
    const total = attachments.reduce((sum, item) => sum + item.file.size, 0);
    if (total + file.size > FEEDBACK_MAX_TOTAL_BYTES) {
      error = { key: "feedback.error.totalTooLarge", params: { size: formatFileSize(FEEDBACK_MAX_TOTAL_BYTES) } };
      break;
    }
    attachments.push({ file, kind, source: source ?? kind, mediaType: attachmentMediaType(file) });
  }
  return { attachments, error };
}

/** Standard Base64 of the bytes, built 32,768 bytes at a time so no call gets a huge argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += BASE64_CHUNK_BYTES) {
    const chunk = bytes.subarray(offset, offset + BASE64_CHUNK_BYTES);
    parts.push(String.fromCharCode(...chunk));
  }
  return btoa(parts.join(""));
}

// Paging a large-file tab by 1 MiB chunks through the backend.
import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import { readLargeFileChunk } from "../../../platform/bridge/commands";
import { formatFileSize } from "../../../workbench/layout/model/layout-model";
import { normalizeTextEncoding, type EditorTab } from "../../../workbench/documents/model/tabs";

export const LARGE_FILE_CHUNK_BYTES = 1_048_576;

export type LargeFileDirection = "previous" | "next";

/** The byte offset the next read starts at, or null when there is nothing that way. */
export function largeFileChunkOffset(tab: Pick<EditorTab, "chunkStart" | "chunkEnd" | "size">, direction: LargeFileDirection): number | null {
  if (direction === "previous") return tab.chunkStart <= 0 ? null : Math.max(0, tab.chunkStart - LARGE_FILE_CHUNK_BYTES);
  return tab.chunkEnd >= tab.size ? null : Math.min(tab.chunkEnd, tab.size);
}

/** Reads a chunk: the tab's new fields and the status, or throws the bridge's error. */
export async function readLargeFileTabChunk(
  tab: EditorTab,
  offset: number,
): Promise<{ change: Partial<EditorTab>; status: StatusMessage }> {
  const reply = (await readLargeFileChunk({ request: { path: tab.path, offset, length: LARGE_FILE_CHUNK_BYTES, encoding: tab.encoding } })) as {
    contents?: unknown;
    encoding?: unknown;
    size?: unknown;
    offset?: unknown;
    chunkEnd?: unknown;
  };
  const contents = typeof reply.contents === "string" ? reply.contents : "";
  const start = typeof reply.offset === "number" ? reply.offset : offset;
  const end = typeof reply.chunkEnd === "number" ? reply.chunkEnd : start;
  const size = typeof reply.size === "number" ? reply.size : tab.size;
  return {
    change: {
      content: contents,
      savedContent: contents,
      encoding: normalizeTextEncoding(reply.encoding) ?? tab.encoding,
      chunkStart: start,
      chunkEnd: end,
      size,
      readonly: true,
      largeFile: true,
      dirty: false,
      revision: tab.revision + 1,
      contentVersion: tab.contentVersion + 1,
    },
    status: i18nMessage("status.loadedChunk", { start: formatFileSize(start), end: formatFileSize(end), size: formatFileSize(size) }),
  };
}

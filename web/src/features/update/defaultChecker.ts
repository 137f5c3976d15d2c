// The update checker wired to the host: the updater operations, the restart,
// the portable check and the download page go through the bridge.
import {
  invokeCommand,
  isDesktopRuntime,
  isPortableDistribution,
  listenHostEvent,
  openPortableDownloadPage,
  websiteAddress,
} from "../../platform/bridge";
import { createUpdateChecker, type DownloadEvent, type UpdateChecker, type UpdateOffer, type UpdaterOperations } from "./model/checker";

export const UPDATER_PROGRESS_EVENT = "brackwen://updater/progress";

/** The download event a progress payload carries for handle `rid`, or null when it is another's or malformed. */
export function progressEventFor(rid: number, payload: unknown): DownloadEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as { rid?: unknown; event?: unknown; data?: unknown };
  if (record.rid !== rid) return null;
  const data = (typeof record.data === "object" && record.data !== null ? record.data : {}) as Record<string, unknown>;
  switch (record.event) {
    case "Started":
      return { event: "Started", data: { contentLength: typeof data.contentLength === "number" ? data.contentLength : null } };
    case "Progress":
      return { event: "Progress", data: { chunkLength: typeof data.chunkLength === "number" ? data.chunkLength : 0 } };
    case "Finished":
      return { event: "Finished", data };
    default:
      return null;
  }
}

export const bridgeUpdaterOperations: UpdaterOperations = {
  check: (timeoutMs) => invokeCommand<UpdateOffer | null>("updater.check", { timeout: timeoutMs }),
  async download(rid, onEvent) {
    // Progress reaches this window as events tagged with the handle; listen
    // before asking so the first report is not missed.
    const stop = listenHostEvent(UPDATER_PROGRESS_EVENT, (payload) => {
      const event = progressEventFor(rid, payload);
      if (event) onEvent(event);
    });
    try {
      await invokeCommand("updater.download", { rid });
    } finally {
      stop?.();
    }
  },
  install: async (rid) => {
    await invokeCommand("updater.install", { rid });
  },
  close: async (rid) => {
    await invokeCommand("resources.close", { rid });
  },
};

let shared: UpdateChecker | null = null;

/** The program's one checker, made on first use. */
export function defaultUpdateChecker(): UpdateChecker {
  shared ??= createUpdateChecker({
    updater: bridgeUpdaterOperations,
    restart: async () => {
      await invokeCommand("process.restart");
    },
    isDesktopRuntime,
    isDevelopment: () => import.meta.env.DEV,
    isPortableDistribution,
    openPortableDownloadPage,
    reportCheckError: (error) => console.error("Update check failed:", error),
    websiteUrl: websiteAddress(),
  });
  return shared;
}

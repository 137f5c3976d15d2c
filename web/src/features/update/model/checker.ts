// The update flow: check, download with progress, cancel, install and the
// portable download page. Every outside effect is injected, so the rules
// run against fakes in tests and against the bridge in the program.

export const UPDATE_CHECK_DELAY_MS = 2_000;
export const UPDATE_CHECK_TIMEOUT_MS = 10_000;
export const NO_PENDING_UPDATE = "No pending update is available.";

export type UpdateState =
  | { type: "idle" }
  | { type: "checking" }
  | { type: "upToDate" }
  | { type: "unavailable" }
  | { type: "available"; version: string; currentVersion: string; notes: string }
  | { type: "portableAvailable"; version: string; currentVersion: string; notes: string; downloadUrl: string }
  | {
      type: "downloading";
      version: string;
      notes: string;
      downloaded: number;
      total: number | null;
      bytesPerSecond: number;
    }
  | { type: "ready"; version: string; notes: string }
  | { type: "error"; message: string };

/** What `updater.check` answers for an offered update. */
export type UpdateOffer = {
  rid: number;
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
  installable: boolean;
};

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export type UpdaterOperations = {
  check(timeoutMs: number): Promise<UpdateOffer | null>;
  download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(rid: number): Promise<void>;
  close(rid: number): Promise<void>;
};

export type UpdateCheckerDependencies = {
  updater: UpdaterOperations;
  restart(): Promise<void>;
  isDesktopRuntime(): boolean;
  isDevelopment(): boolean;
  isPortableDistribution(): Promise<boolean>;
  openPortableDownloadPage(): Promise<void>;
  reportCheckError(error: unknown): void;
  websiteUrl: string;
  now?: () => number;
};

export type UpdateChecker = {
  canCheckForUpdates(): boolean;
  checkForUpdates(options?: { silent?: boolean }): Promise<UpdateState>;
  downloadPendingUpdate(report: (state: UpdateState) => void): Promise<UpdateState>;
  cancelPendingUpdate(): Promise<void>;
  installPendingUpdate(): Promise<void>;
  openPortableUpdateDownloadPage(): Promise<void>;
  clearPendingUpdate(): Promise<void>;
};

/** An Error's message, else the value's text form. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

const trimNotes = (notes: string | null | undefined): string => (notes ?? "").trim();

export function createUpdateChecker(deps: UpdateCheckerDependencies): UpdateChecker {
  const now = deps.now ?? (() => Date.now());
  let pending: UpdateOffer | null = null;
  let cancelled = false;

  const release = async (offer: UpdateOffer | null): Promise<void> => {
    if (!offer) return;
    try {
      await deps.updater.close(offer.rid);
    } catch {
      // A handle the backend already dropped needs no release.
    }
  };
  const releasePending = async (): Promise<void> => {
    const offer = pending;
    pending = null;
    await release(offer);
  };

  const canCheckForUpdates = (): boolean => deps.isDesktopRuntime() && !deps.isDevelopment();

  return {
    canCheckForUpdates,

    async checkForUpdates(options) {
      const silent = options?.silent ?? true;
      if (!canCheckForUpdates()) return { type: "idle" };
      try {
        const offer = await deps.updater.check(UPDATE_CHECK_TIMEOUT_MS);
        await releasePending();
        if (!offer) return { type: "idle" };
        const notes = trimNotes(offer.notes);
        // A copy that cannot update itself is sent to the download page, like a portable one.
        if (!offer.installable || (await deps.isPortableDistribution())) {
          await release(offer);
          return {
            type: "portableAvailable",
            version: offer.version,
            currentVersion: offer.currentVersion,
            notes,
            downloadUrl: deps.websiteUrl,
          };
        }
        pending = offer;
        cancelled = false;
        return { type: "available", version: offer.version, currentVersion: offer.currentVersion, notes };
      } catch (error) {
        deps.reportCheckError(error);
        await releasePending();
        return silent ? { type: "idle" } : { type: "error", message: errorMessage(error) };
      }
    },

    async downloadPendingUpdate(report) {
      const offer = pending;
      if (!offer) {
        const state: UpdateState = { type: "error", message: NO_PENDING_UPDATE };
        report(state);
        return state;
      }
      cancelled = false;
      const notes = trimNotes(offer.notes);
      let downloaded = 0;
      let total: number | null = null;
      let bytesPerSecond = 0;
      let lastTime: number | null = null;
      let lastBytes = 0;
      const downloading = (): UpdateState => ({
        type: "downloading",
        version: offer.version,
        notes,
        downloaded,
        total,
        bytesPerSecond,
      });
      report(downloading());
      try {
        await deps.updater.download(offer.rid, (event) => {
          if (cancelled) return;
          const at = now();
          if (event.event === "Started") {
            downloaded = 0;
            total = typeof event.data.contentLength === "number" ? event.data.contentLength : null;
            bytesPerSecond = 0;
          } else if (event.event === "Progress") {
            downloaded += event.data.chunkLength;
            if (lastTime !== null && at > lastTime) {
              bytesPerSecond = ((downloaded - lastBytes) * 1000) / (at - lastTime);
            }
          } else {
            return;
          }
          lastTime = at;
          lastBytes = downloaded;
          report(downloading());
        });
      } catch (error) {
        const state: UpdateState = cancelled ? { type: "idle" } : { type: "error", message: errorMessage(error) };
        report(state);
        return state;
      }
      const state: UpdateState = cancelled ? { type: "idle" } : { type: "ready", version: offer.version, notes };
      report(state);
      return state;
    },

    async cancelPendingUpdate() {
      cancelled = true;
      await releasePending();
    },

    async installPendingUpdate() {
      const offer = pending;
      if (!offer) throw new Error(NO_PENDING_UPDATE);
      await deps.updater.install(offer.rid);
      pending = null;
      await deps.restart();
    },

    async openPortableUpdateDownloadPage() {
      await deps.openPortableDownloadPage();
    },

    async clearPendingUpdate() {
      await releasePending();
    },
  };
}

// The main window's update state: the silent check shortly after start, the
// Help entry's manual check and the dialog's buttons.
import { useCallback, useEffect, useRef, useState } from "react";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { errorMessage, UPDATE_CHECK_DELAY_MS, type UpdateChecker, type UpdateState } from "./model/checker";
import { isUpdateCheckMenuDisabled } from "./model/figures";

export type UpdateCheck = {
  state: UpdateState;
  installing: boolean;
  menuDisabled: boolean;
  checkForUpdates: () => void;
  close: () => void;
  updateNow: () => void;
  cancel: () => void;
  openDownloadPage: () => void;
  restartNow: () => void;
};

const CHECK_STATUS: Partial<Record<UpdateState["type"], string>> = {
  available: "status.updateAvailable",
  portableAvailable: "status.updatePortableAvailable",
  error: "status.updateCheckFailed",
};

export function useUpdateCheck(checker: UpdateChecker, setStatus: (status: StatusMessage) => void): UpdateCheck {
  const [state, setState] = useState<UpdateState>({ type: "idle" });
  const [installing, setInstalling] = useState(false);
  const dismissed = useRef(false);
  // Set once the user checks by hand: the silent check then neither starts
  // nor overwrites what the user asked for (nor releases its handle).
  const manual = useRef(false);
  const mounted = useRef(true);

  // The silent check: a found update opens the dialog by itself, nothing else shows.
  useEffect(() => {
    mounted.current = true;
    const timer = window.setTimeout(() => {
      if (dismissed.current || manual.current) return;
      setState({ type: "checking" });
      void checker.checkForUpdates({ silent: true }).then((result) => {
        if (mounted.current && !dismissed.current && !manual.current) setState(result);
      });
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      mounted.current = false;
      window.clearTimeout(timer);
      void checker.clearPendingUpdate();
    };
  }, [checker]);

  const report = useCallback((next: UpdateState) => {
    if (mounted.current) setState(next);
  }, []);

  const checkForUpdates = useCallback(() => {
    dismissed.current = false;
    manual.current = true;
    setInstalling(false);
    if (!checker.canCheckForUpdates()) {
      setState({ type: "unavailable" });
      setStatus(i18nMessage("status.updateUnavailable"));
      return;
    }
    setState({ type: "checking" });
    setStatus(i18nMessage("status.updateChecking"));
    void checker.checkForUpdates({ silent: false }).then((result) => {
      if (!mounted.current) return;
      if (result.type === "idle") {
        setState({ type: "upToDate" });
        setStatus(i18nMessage("status.updateNoUpdates"));
        return;
      }
      setState(result);
      const key = CHECK_STATUS[result.type];
      if (key) setStatus(i18nMessage(key, "version" in result ? { version: result.version } : undefined));
    });
  }, [checker, setStatus]);

  const close = useCallback(() => {
    dismissed.current = true;
    setInstalling(false);
    setState({ type: "idle" });
    void checker.clearPendingUpdate();
  }, [checker]);

  const updateNow = useCallback(() => {
    setInstalling(false);
    void checker.downloadPendingUpdate(report);
  }, [checker, report]);

  const cancel = useCallback(() => {
    setInstalling(false);
    void checker.cancelPendingUpdate();
    setState({ type: "idle" });
    setStatus(i18nMessage("status.updateCancelled"));
  }, [checker, setStatus]);

  const openDownloadPage = useCallback(() => {
    void checker.openPortableUpdateDownloadPage().catch((error: unknown) => report({ type: "error", message: errorMessage(error) }));
  }, [checker, report]);

  const restartNow = useCallback(() => {
    setInstalling(true);
    void checker.installPendingUpdate().catch((error: unknown) => {
      if (!mounted.current) return;
      setInstalling(false);
      setState({ type: "error", message: errorMessage(error) });
    });
  }, [checker]);

  return {
    state,
    installing,
    menuDisabled: isUpdateCheckMenuDisabled(state, installing),
    checkForUpdates,
    close,
    updateNow,
    cancel,
    openDownloadPage,
    restartNow,
  };
}

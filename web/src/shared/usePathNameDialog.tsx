import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "./i18n/I18nProvider";
import { ModalDialog } from "./ModalDialog";

export type PathNameMode = "createFile" | "createMindMap" | "createDirectory" | "rename";

const TITLE_KEY: Record<PathNameMode, string> = {
  createFile: "fileTree.newFile",
  createMindMap: "fileTree.newMindMap",
  createDirectory: "fileTree.newFolder",
  rename: "fileTree.rename",
};

const LABEL_KEY: Record<PathNameMode, string> = {
  createFile: "prompt.fileName",
  createMindMap: "prompt.fileName",
  createDirectory: "prompt.folderName",
  rename: "prompt.newName",
};

type Request = { id: number; mode: PathNameMode; value: string; resolve: (name: string | null) => void };

/** Asks for a file or folder name; resolves with the trimmed name or null. */
export function usePathNameDialog() {
  const [request, setRequest] = useState<Request | null>(null);
  const pending = useRef<Request | null>(null);
  const nextId = useRef(0);

  const settle = useCallback((name: string | null) => {
    const current = pending.current;
    pending.current = null;
    setRequest(null);
    current?.resolve(name);
  }, []);

  const requestPathName = useCallback((mode: PathNameMode, value: string) => {
    return new Promise<string | null>((resolve) => {
      pending.current?.resolve(null);
      const next = { id: ++nextId.current, mode, value, resolve };
      pending.current = next;
      setRequest(next);
    });
  }, []);

  useEffect(() => () => pending.current?.resolve(null), []);

  return { pathNameRequest: request, requestPathName, settlePathName: settle };
}

export function PathNameDialog({
  request,
  onSettle,
}: {
  request: { mode: PathNameMode; value: string };
  onSettle: (name: string | null) => void;
}) {
  const { t } = useI18n();
  const [value, setValue] = useState(request.value);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);
  const trimmed = value.trim();
  const cancel = useCallback(() => onSettle(null), [onSettle]);
  return (
    <ModalDialog title={t(TITLE_KEY[request.mode])} onClose={cancel} closeOnBackdrop className="path-name-dialog">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (trimmed) onSettle(trimmed);
        }}
      >
        <label className="field">
          <span>{t(LABEL_KEY[request.mode])}</span>
          <input ref={inputRef} value={value} onChange={(event) => setValue(event.target.value)} spellCheck={false} />
        </label>
        <div className="modal-actions">
          <button type="button" onClick={cancel}>
            {t("dialog.cancel")}
          </button>
          <button type="submit" className="primary" disabled={!trimmed}>
            {t("dialog.confirm")}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

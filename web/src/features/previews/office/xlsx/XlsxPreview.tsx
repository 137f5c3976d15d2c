// The spreadsheet preview: the workbook's bytes and the engine load side by
// side, then the sheets show in our read-only grid with the formatting the
// engine leaves out laid over its own. Every failure shows the extracted
// content under a banner, the error text as its tooltip when there is one.
import { useCallback, useMemo, useRef, useState, useEffect, type JSX, type KeyboardEvent, type ReactNode } from "react";
import { useI18n } from "../../../../shared/i18n/I18nProvider";
import { errorText } from "../../../../shared/i18n/model/translate";
import { readXlsxPreviewData } from "../../../../platform/bridge/commands/document-previews";
import { loadXlsxEngine } from "./engine";
import { XlsxGrid } from "./grid/XlsxGrid";
import { XlsxTooLargeError, openXlsxWorkbook, type XlsxSheet, type XlsxWorkbook } from "./grid/workbook";
import "./xlsx-preview.css";

export interface XlsxPreviewProps {
  fileId: string;
  path: string;
  modifiedTime: number | null;
  size: number | null;
  fallback: ReactNode;
}

type Outcome = { key: string; workbook: XlsxWorkbook } | { key: string; error: string | null };

/** The sheet index a key press on the sheet tabs moves to, or null for other keys. */
export function nextSheetIndex(key: string, current: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case "ArrowLeft":
    case "ArrowUp":
      return current <= 0 ? count - 1 : current - 1;
    case "ArrowRight":
    case "ArrowDown":
      return current >= count - 1 ? 0 : current + 1;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

function failureText(reason: unknown): string | null {
  if (reason instanceof XlsxTooLargeError) return null;
  return errorText(reason) || null;
}

export function XlsxPreview({ fileId, path, modifiedTime, size, fallback }: XlsxPreviewProps): JSX.Element {
  const { t } = useI18n();
  // A new workbook whenever the file's identity, place, time or size changes.
  const loadKey = JSON.stringify([fileId, path, modifiedTime, size]);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [selection, setSelection] = useState<{ key: string; index: number }>({ key: loadKey, index: 0 });
  const tabs = useRef<Array<HTMLButtonElement | null>>([]);

  useEffect(() => {
    let current = true;
    Promise.all([readXlsxPreviewData({ path }), loadXlsxEngine()])
      .then(([buffer, engine]) => {
        if (!current) return;
        const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
        setOutcome({ key: loadKey, workbook: openXlsxWorkbook(engine, bytes) });
      })
      .catch((reason: unknown) => {
        if (current) setOutcome({ key: loadKey, error: failureText(reason) });
      });
    return () => {
      current = false;
    };
  }, [loadKey, path]);

  const ready = outcome && outcome.key === loadKey ? outcome : null;
  const workbook = ready && "workbook" in ready ? ready.workbook : null;
  const active = selection.key === loadKey ? selection.index : 0;
  const shown = useMemo((): { sheet: XlsxSheet } | { error: string | null } | null => {
    if (!workbook) return null;
    try {
      return { sheet: workbook.sheet(active) };
    } catch (reason) {
      return { error: failureText(reason) };
    }
  }, [workbook, active]);

  const select = useCallback(
    (index: number, focus: boolean) => {
      setSelection({ key: loadKey, index });
      if (focus) tabs.current[index]?.focus();
    },
    [loadKey],
  );

  const onTabKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!workbook) return;
    const next = nextSheetIndex(event.key, active, workbook.sheetNames.length);
    if (next === null) return;
    event.preventDefault();
    select(next, true);
  };

  const failure = ready && "error" in ready ? ready : shown && "error" in shown ? shown : null;
  if (failure) {
    return (
      <div className="xlsx-preview xlsx-preview-fallback">
        <div className="office-preview-banner" role="status" title={failure.error ?? undefined}>
          {t("xlsx.preview.loadFailed")} {t("xlsx.preview.fallback")}
        </div>
        {fallback}
      </div>
    );
  }
  if (!workbook || !shown || !("sheet" in shown)) {
    return (
      <div className="xlsx-preview">
        <div className="office-preview-loading" role="status">
          {t("xlsx.preview.loading")}
        </div>
      </div>
    );
  }
  return (
    <div className="xlsx-preview">
      <div className="xlsx-sheet-tabs" role="tablist" aria-label={t("xlsx.preview.sheets")} onKeyDown={onTabKeyDown}>
        {workbook.sheetNames.map((name, index) => (
          <button
            key={`${index}:${name}`}
            ref={(element) => {
              tabs.current[index] = element;
            }}
            type="button"
            role="tab"
            className="xlsx-sheet-tab"
            aria-selected={index === active}
            tabIndex={index === active ? 0 : -1}
            onClick={() => select(index, false)}
          >
            {name}
          </button>
        ))}
      </div>
      <XlsxGrid key={`${loadKey}:${active}`} sheet={shown.sheet} />
    </div>
  );
}

import { useLayoutEffect, useRef } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { buildOutputHeaderKey, type BuildOutputRun, projectBaseName } from "./model/build-output-model";

/** The last build or run: what it was, how it ended, and its output scrolled to the end. */
export function BuildOutputView({ run, onClear }: { run: BuildOutputRun | null; onClear: () => void }) {
  const { t } = useI18n();
  const contentRef = useRef<HTMLPreElement | null>(null);
  const content = run?.content ?? "";
  useLayoutEffect(() => {
    const element = contentRef.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [content]);
  const headline = t(buildOutputHeaderKey(run), run ? { target: run.target } : undefined);
  const project = run ? [projectBaseName(run.projectFile), run.target].filter((part) => part !== "").join(" - ") : "";
  return (
    <div className="build-output-view" data-status={run?.status ?? "empty"}>
      <div className="build-output-header">
        <strong className="build-output-headline">{headline}</strong>
        <span className="build-output-provider">{run?.providerLabel || t("buildOutput.panel")}</span>
        {project && <span className="build-output-project">{project}</span>}
        <button type="button" className="terminal-action" onClick={onClear} disabled={run === null}>
          {t("buildOutput.clear")}
        </button>
      </div>
      <pre className="build-output-content" ref={contentRef}>
        {content}
      </pre>
    </div>
  );
}

import { useEffect, useState } from "react";
import { copyTextToClipboard } from "../../../shared/clipboard";
import { applyHighlightRanges, grammarForLanguage, highlightCode, type HighlightRange } from "../../../shared/highlight";

/** A fenced code block: language header, copy button, and highlighting once the grammar has run. */
export function AgentCodeBlock(props: { language: string; code: string; t: (key: string) => string }) {
  const { language, code, t } = props;
  const grammar = grammarForLanguage(language);
  const [highlight, setHighlight] = useState<{ code: string; ranges: HighlightRange[] } | null>(null);
  useEffect(() => {
    if (!grammar) return;
    let live = true;
    void highlightCode(grammar, code).then((ranges) => {
      if (live && ranges) setHighlight({ code, ranges });
    });
    return () => {
      live = false;
    };
  }, [grammar, code]);
  const segments = highlight && highlight.code === code ? applyHighlightRanges(code, highlight.ranges) : null;
  return (
    <div className="agent-code-block" data-language={language || undefined}>
      <div className="agent-code-header">
        <span className="agent-code-language">{language}</span>
        <button type="button" className="agent-code-copy" onClick={() => void copyTextToClipboard(code)}>
          {t("ai.copy")}
        </button>
      </div>
      <pre>
        <code className={language ? `language-${language}` : undefined}>
          {segments
            ? segments.map((segment, index) =>
                segment.className ? (
                  <span key={index} className={segment.className}>
                    {segment.text}
                  </span>
                ) : (
                  segment.text
                ),
              )
            : code}
        </code>
      </pre>
    </div>
  );
}

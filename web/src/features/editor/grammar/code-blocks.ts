// Code blocks in agent messages are highlighted with the editor's grammars,
// through the narrower class mapping; the grammar runtime loads on first use.
import { registerCodeHighlighter } from "../../../shared/highlight";

export function installCodeBlockHighlighter(): void {
  registerCodeHighlighter(async (grammar, text) => {
    const { highlightGrammarText } = await import("./runtime");
    const marks = await highlightGrammarText(grammar, text, true);
    return marks.map((mark) => ({ start: mark.from, end: mark.to, className: mark.className }));
  });
}

// Keeps the file's own bytes when the rich editor's output says nothing
// changed. The editor writes Markdown in its own formatting; reporting that
// output on opening, or after undoing back to the start, would rewrite the
// file. So the keeper remembers the saved text and the last text that came
// from elsewhere, each with its canonical form, and reports the original text
// whenever the output equals one of those forms.
//
// An output is its text or the editor's block-by-block output, which compares
// without reading the whole text (see written-markdown.ts).
import { sameWrittenMarkdown, WrittenMarkdown } from "./written-markdown";

export type MarkdownOutput = string | WrittenMarkdown;

export type SourceSnapshot = { source: string; markdown: MarkdownOutput };

export type CanonicalMarkdown = (source: string) => MarkdownOutput;

function outputText(output: MarkdownOutput): string {
  return typeof output === "string" ? output : output.text;
}

/** Whether two outputs have the same text. */
export function sameOutput(a: MarkdownOutput, b: MarkdownOutput): boolean {
  if (a instanceof WrittenMarkdown && b instanceof WrittenMarkdown) return sameWrittenMarkdown(a, b);
  return outputText(a) === outputText(b);
}

function endsWithLineBreak(output: MarkdownOutput): boolean {
  return typeof output === "string" ? output.endsWith("\n") : output.endsWithLineBreak;
}

export class MarkdownSourceKeeper {
  private clean: SourceSnapshot | null = null;
  private external: SourceSnapshot | null = null;
  private lastOutput: MarkdownOutput | null = null;

  constructor(private readonly canonical: CanonicalMarkdown) {}

  private snapshot(source: string, previous: SourceSnapshot | null): SourceSnapshot {
    if (previous && previous.source === source) return previous;
    return { source, markdown: this.canonical(source) };
  }

  /** The tab's saved text; called whenever the tab is clean. Drops the external snapshot. */
  setClean(saved: string): void {
    this.clean = this.snapshot(saved, this.clean);
    this.external = null;
  }

  /**
   * Text that reached the editor from elsewhere (opening, the source view, a
   * reload). While the tab is dirty it becomes the external snapshot. The
   * editor's output for it is the baseline, so applying it reports nothing.
   */
  applyExternal(text: string, dirty: boolean): SourceSnapshot {
    const snapshot = dirty ? this.snapshot(text, this.external) : this.snapshot(text, this.clean);
    if (dirty) this.external = snapshot;
    else {
      this.clean = snapshot;
      this.external = null;
    }
    this.lastOutput = snapshot.markdown;
    return snapshot;
  }

  /**
   * The text the editor's output stands for: the external text, the saved
   * text, or the output itself. The writer ends a document without a line
   * break, so an edited output gets back the final line break its text had.
   */
  resolve(output: MarkdownOutput): string {
    if (this.external && sameOutput(output, this.external.markdown)) return this.external.source;
    if (this.clean && sameOutput(output, this.clean.markdown)) return this.clean.source;
    const source = (this.external ?? this.clean)?.source ?? "";
    const text = outputText(output);
    if (text !== "" && !endsWithLineBreak(output) && source.endsWith("\n")) return text + "\n";
    return text;
  }

  /**
   * The text to report for a new output, or null when nothing is reported:
   * the editor is not ready, is applying external text, or its output equals
   * the last one reported.
   */
  change(output: MarkdownOutput, state: { ready: boolean; applyingExternal: boolean }): string | null {
    if (!state.ready || state.applyingExternal || (this.lastOutput !== null && sameOutput(output, this.lastOutput))) return null;
    this.lastOutput = output;
    return this.resolve(output);
  }

  get cleanSnapshot(): SourceSnapshot | null {
    return this.clean;
  }

  get externalSnapshot(): SourceSnapshot | null {
    return this.external;
  }
}

// Keeps the file's own bytes when the rich editor's output says nothing
// changed. The editor writes Markdown in its own formatting; reporting that
// output on opening, or after undoing back to the start, would rewrite the
// file. So the keeper remembers the saved text and the last text that came
// from elsewhere, each with its canonical form, and reports the original text
// whenever the output equals one of those forms.

export type SourceSnapshot = { source: string; markdown: string };

export type CanonicalMarkdown = (source: string) => string;

export class MarkdownSourceKeeper {
  private clean: SourceSnapshot | null = null;
  private external: SourceSnapshot | null = null;
  private lastOutput: string | null = null;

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
  resolve(output: string): string {
    if (this.external && output === this.external.markdown) return this.external.source;
    if (this.clean && output === this.clean.markdown) return this.clean.source;
    const source = (this.external ?? this.clean)?.source ?? "";
    if (output !== "" && !output.endsWith("\n") && source.endsWith("\n")) return output + "\n";
    return output;
  }

  /**
   * The text to report for a new output, or null when nothing is reported:
   * the editor is not ready, is applying external text, or its output equals
   * the last one reported.
   */
  change(output: string, state: { ready: boolean; applyingExternal: boolean }): string | null {
    if (!state.ready || state.applyingExternal || output === this.lastOutput) return null;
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

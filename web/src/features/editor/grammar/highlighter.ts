// One document's grammar state between parses: the last tree, the edits made
// since, and the marks of a range of the text.
import type { Tree } from "web-tree-sitter";
import type { GrammarMark } from "./model/captures";
import type { TreeEdit } from "./edits";
import { marksOfTree, type LoadedGrammar } from "./runtime";

export class DocumentHighlighter {
  private tree: Tree | null = null;
  private pending: TreeEdit[] = [];

  constructor(readonly loaded: LoadedGrammar) {}

  /** Records edits made to the text since the last parse. */
  edit(edits: readonly TreeEdit[]): void {
    if (this.tree) this.pending.push(...edits);
  }

  /**
   * Parses the text, reusing the previous tree through the recorded edits. A
   * reader of chunks lets the parser read only what it needs of a long text.
   */
  parse(text: string | ((index: number) => string)): void {
    const old = this.tree;
    if (old) for (const edit of this.pending) old.edit(edit as Parameters<Tree["edit"]>[0]);
    this.pending = [];
    this.tree = this.loaded.parser.parse(text, old) ?? null;
    old?.delete();
  }

  get parsed(): boolean {
    return this.tree !== null;
  }

  /** The marks of captures overlapping [from, to) (the whole text without a range). */
  marks(textLength: number, range?: { from: number; to: number }): GrammarMark[] {
    if (!this.tree) return [];
    return marksOfTree(this.loaded, this.tree, textLength, false, range);
  }

  dispose(): void {
    this.tree?.delete();
    this.tree = null;
    this.pending = [];
  }
}

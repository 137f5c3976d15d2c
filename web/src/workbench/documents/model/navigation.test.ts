import { describe, expect, it } from "vitest";
import {
  createEditorNavigationHistory,
  EDITOR_NAVIGATION_HISTORY_LIMIT,
  editorNavigationAvailability,
  navigateEditorHistoryStep,
  recordEditorNavigationLocation,
  type EditorLocation,
  type EditorNavigationHistory,
} from "./navigation";

const at = (path: string, line: number, column = 1): EditorLocation => ({ path, line, column });

function record(steps: [EditorLocation, boolean][]): EditorNavigationHistory {
  return steps.reduce((history, [location, force]) => recordEditorNavigationLocation(history, location, force), createEditorNavigationHistory());
}

describe("recording locations", () => {
  const cases: { name: string; steps: [EditorLocation, boolean][]; back: number; current: EditorLocation }[] = [
    { name: "moves within three lines do not grow the back stack", steps: [[at("/a", 1), false], [at("/a", 3), false], [at("/a", 4), false]], back: 0, current: at("/a", 4) },
    { name: "a jump to line 40 and back to line 1 does", steps: [[at("/a", 1), false], [at("/a", 40), false], [at("/a", 1), false]], back: 2, current: at("/a", 1) },
    { name: "a forced nearby record pushes", steps: [[at("/a", 1), false], [at("/a", 2), true]], back: 1, current: at("/a", 2) },
    { name: "the same location only replaces current", steps: [[at("/a", 5, 2), true], [at("/a", 5, 2), true]], back: 0, current: at("/a", 5, 2) },
    { name: "paths differing by case are two files", steps: [[at("/src/A.c", 1), false], [at("/src/a.c", 1), false]], back: 1, current: at("/src/a.c", 1) },
    { name: "non-finite positions read as 1", steps: [[at("/a", Number.NaN, Number.POSITIVE_INFINITY), false]], back: 0, current: at("/a", 1, 1) },
  ];
  it.each(cases)("$name", ({ steps, back, current }) => {
    const history = record(steps);
    expect(history.backStack).toHaveLength(back);
    expect(history.current).toEqual(current);
  });

  it("keeps the newest 128 of 130 forced records", () => {
    const history = record(Array.from({ length: 130 }, (_, index) => [at("/a", index + 1), true] as [EditorLocation, boolean]));
    expect(history.backStack).toHaveLength(EDITOR_NAVIGATION_HISTORY_LIMIT);
    expect(history.backStack[0]).toEqual(at("/a", 2));
    expect(history.backStack[127]).toEqual(at("/a", 129));
  });
});

describe("back and forward", () => {
  it("moves between two files and clears forward on a new record", () => {
    let history = record([[at("/a", 1), true], [at("/b", 1), true]]);
    expect(editorNavigationAvailability(history)).toEqual({ canGoBack: true, canGoForward: false });
    let step = navigateEditorHistoryStep(history, "back");
    expect(step.location).toEqual(at("/a", 1));
    history = step.history;
    expect(editorNavigationAvailability(history)).toEqual({ canGoBack: false, canGoForward: true });
    expect(navigateEditorHistoryStep(history, "back").location).toBeNull();
    step = navigateEditorHistoryStep(history, "forward");
    expect(step.location).toEqual(at("/b", 1));
    expect(step.history.backStack).toEqual([at("/a", 1)]);
    history = recordEditorNavigationLocation(navigateEditorHistoryStep(step.history, "back").history, at("/c", 9), true);
    expect(history.forwardStack).toEqual([]);
  });
});

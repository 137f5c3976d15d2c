// Animated layout changes between panel modes (Web Animations API). The
// change itself is applied by `apply`, which must update the DOM synchronously
// (the caller wraps its state update in flushSync).
export type WorkbenchTransitionKind = "attach" | "restore";

export const WORKBENCH_TRANSITION_ATTRIBUTE = "data-workbench-panel-transition";
const ATTACH_MS = 520;
const ATTACH_EASING = "cubic-bezier(0.55, 0, 0.2, 1)";
const SETTLE_MS = 560;
const SETTLE_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";

type Rects = Partial<Record<"side" | "center" | "agent" | "resizer", DOMRect>>;
const SELECTORS = {
  side: ".file-tree-pane",
  center: ".center-pane",
  agent: ".ai-pane",
  resizer: ".pane-resizer-right",
} as const;

function find(doc: Document, part: keyof typeof SELECTORS): HTMLElement | null {
  return doc.querySelector<HTMLElement>(SELECTORS[part]);
}

function measure(doc: Document): Rects {
  const rects: Rects = {};
  for (const part of Object.keys(SELECTORS) as (keyof typeof SELECTORS)[]) {
    const element = find(doc, part);
    if (element && element.getClientRects().length > 0) rects[part] = element.getBoundingClientRect();
  }
  return rects;
}

function animate(element: HTMLElement | null, keyframes: Keyframe[], duration: number, easing: string) {
  if (!element || typeof element.animate !== "function") return null;
  return element.animate(keyframes, { duration, easing, fill: "none" });
}

export function createWorkbenchTransitionRunner(doc: Document | null) {
  let current = 0;
  let running: Animation[] = [];
  // The change of an attach phase still animating; a newer transition applies it first.
  let pendingApply: (() => void) | null = null;

  const cancelRunning = () => {
    for (const animation of running) animation.cancel();
    running = [];
  };

  const settle = (id: number, animations: Animation[]) => {
    const done = () => {
      if (id === current && doc) doc.documentElement.removeAttribute(WORKBENCH_TRANSITION_ATTRIBUTE);
    };
    if (animations.length === 0) {
      done();
      return;
    }
    void Promise.allSettled(animations.map((animation) => animation.finished)).then(done);
  };

  const slideIn = (kind: WorkbenchTransitionKind, before: Rects): Animation[] => {
    if (!doc) return [];
    const after = measure(doc);
    const animations: Animation[] = [];
    const slide = (part: "side" | "agent" | "resizer", fallbackOffset: number | null) => {
      const from = before[part];
      const to = after[part];
      if (!to) return;
      let dx = from ? from.left - to.left : 0;
      if (fallbackOffset !== null && Math.abs(dx) <= 1) dx = fallbackOffset;
      if (dx === 0) return;
      const animation = animate(
        find(doc, part),
        [{ transform: `translateX(${dx}px)` }, { transform: "translateX(0)" }],
        SETTLE_MS,
        SETTLE_EASING,
      );
      if (animation) animations.push(animation);
    };
    slide("side", kind === "attach" ? -24 : 24);
    slide("agent", null);
    slide("resizer", null);
    if (kind === "restore") {
      const grow = animate(
        find(doc, "center"),
        [
          { transform: "scaleX(0.08)", opacity: 0, offset: 0 },
          { opacity: 0.35, offset: 0.34 },
          { transform: "scaleX(1)", opacity: 1, offset: 1 },
        ],
        SETTLE_MS,
        SETTLE_EASING,
      );
      if (grow) animations.push(grow);
    }
    return animations;
  };

  return function runWorkbenchPanelTransition(kind: WorkbenchTransitionKind, apply: () => void): void {
    const id = ++current;
    cancelRunning();
    const unfinished = pendingApply;
    pendingApply = null;
    unfinished?.();
    if (!doc) {
      apply();
      return;
    }
    doc.documentElement.setAttribute(WORKBENCH_TRANSITION_ATTRIBUTE, kind);
    const before = measure(doc);

    const applyAndSlide = () => {
      if (id !== current) return;
      pendingApply = null;
      apply();
      const animations = slideIn(kind, before);
      running = animations;
      settle(id, animations);
    };

    if (kind === "restore") {
      applyAndSlide();
      return;
    }
    const attach: Animation[] = [];
    const center = before.center;
    const push = (animation: Animation | null) => animation && attach.push(animation);
    push(
      animate(
        find(doc, "center"),
        [
          { opacity: 1, transform: "scaleX(1)", offset: 0 },
          { opacity: 0.45, offset: 0.58 },
          { opacity: 0, transform: "scaleX(0.08)", offset: 1 },
        ],
        ATTACH_MS,
        ATTACH_EASING,
      ),
    );
    push(
      animate(
        find(doc, "side"),
        [
          { transform: "translateX(0)", offset: 0 },
          { transform: "translateX(10px)", offset: 0.72 },
          { transform: "translateX(0)", offset: 1 },
        ],
        ATTACH_MS,
        ATTACH_EASING,
      ),
    );
    if (center) {
      for (const part of ["agent", "resizer"] as const) {
        const rect = before[part];
        if (!rect) continue;
        push(
          animate(
            find(doc, part),
            [{ transform: "translateX(0)" }, { transform: `translateX(${center.left - rect.left}px)` }],
            ATTACH_MS,
            ATTACH_EASING,
          ),
        );
      }
    }
    running = attach;
    pendingApply = apply;
    if (attach.length === 0) {
      applyAndSlide();
      return;
    }
    void Promise.allSettled(attach.map((animation) => animation.finished)).then(applyAndSlide);
  };
}

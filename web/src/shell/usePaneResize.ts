import { type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject, useCallback, useEffect, useRef } from "react";
import {
  type AppLayoutState,
  COMPACT_WORKBENCH_QUERY,
  editorFontSizes,
  RIGHT_PANE_MIN_WIDTH,
  resizeLeftPane,
  resizeRightPane,
  resizeTerminalPanel,
} from "../workbench/layout/model/layout-model";

export type ResizeTarget = "left" | "right" | "bottom";

const VARIABLE: Record<ResizeTarget, string> = {
  left: "--left-pane-width",
  right: "--right-pane-width",
  bottom: "--terminal-panel-height",
};

const FIELD: Record<ResizeTarget, "leftPaneWidth" | "rightPaneWidth" | "terminalPanelHeight"> = {
  left: "leftPaneWidth",
  right: "rightPaneWidth",
  bottom: "terminalPanelHeight",
};

export function workbenchStyle(layout: AppLayoutState): CSSProperties {
  const fonts = editorFontSizes(layout.editorZoomPercent);
  return {
    "--left-pane-width": `${layout.leftPaneWidth}px`,
    "--right-pane-width": `${layout.rightPaneWidth}px`,
    "--right-pane-min-width": `${RIGHT_PANE_MIN_WIDTH}px`,
    "--terminal-panel-height": `${layout.terminalPanelHeight}px`,
    "--editor-font-size": fonts.editor,
    "--markdown-rich-font-size": fonts.markdownRich,
  } as CSSProperties;
}

function isCompactWorkbench(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia(COMPACT_WORKBENCH_QUERY).matches;
  } catch {
    return false;
  }
}

type Drag = {
  target: ResizeTarget;
  pointerId: number;
  element: Element;
  startX: number;
  startY: number;
  startValue: number;
  value: number;
  frame: number | null;
};

/**
 * Pointer-driven pane resizing: moves write the workbench's CSS variable at
 * most once per animation frame; pointer up or cancel commits the last value.
 */
export function usePaneResize(
  layout: AppLayoutState,
  setLayout: (update: (previous: AppLayoutState) => AppLayoutState) => void,
  workbenchRef: RefObject<HTMLElement | null>,
  centerRef: RefObject<HTMLElement | null>,
) {
  const drag = useRef<Drag | null>(null);
  const layoutRef = useRef(layout);
  useEffect(() => {
    layoutRef.current = layout;
  }, [layout]);

  const finish = useCallback(
    (commit: boolean) => {
      const current = drag.current;
      if (!current) return;
      drag.current = null;
      if (current.frame !== null) cancelAnimationFrame(current.frame);
      try {
        if (current.element.hasPointerCapture?.(current.pointerId)) current.element.releasePointerCapture(current.pointerId);
      } catch {
        // The capture ended with the pointer already.
      }
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      const field = FIELD[current.target];
      if (commit) {
        setLayout((previous) => ({ ...previous, [field]: current.value }));
      } else {
        workbenchRef.current?.style.setProperty(VARIABLE[current.target], `${layoutRef.current[field]}px`);
      }
    },
    [setLayout, workbenchRef],
  );

  const valueAt = useCallback(
    (current: Drag, x: number, y: number): number => {
      const state = layoutRef.current;
      if (current.target === "bottom") {
        const height = centerRef.current?.getBoundingClientRect().height ?? 0;
        return resizeTerminalPanel(height, current.startValue, current.startY, y);
      }
      const context = {
        workbenchWidth: workbenchRef.current?.getBoundingClientRect().width ?? window.innerWidth,
        compact: isCompactWorkbench(),
        mode: state.workbenchPanelMode,
        leftPaneWidth: state.leftPaneWidth,
        rightPaneWidth: state.rightPaneWidth,
      };
      const dx = x - current.startX;
      return current.target === "left"
        ? resizeLeftPane(context, current.startValue, dx)
        : resizeRightPane(context, current.startValue, dx);
    },
    [centerRef, workbenchRef],
  );

  const onPointerMove = useCallback(
    (event: PointerEvent) => {
      const current = drag.current;
      if (!current || event.pointerId !== current.pointerId) return;
      current.value = valueAt(current, event.clientX, event.clientY);
      if (current.frame !== null) return;
      current.frame = requestAnimationFrame(() => {
        current.frame = null;
        if (drag.current === current) {
          workbenchRef.current?.style.setProperty(VARIABLE[current.target], `${current.value}px`);
        }
      });
    },
    [valueAt, workbenchRef],
  );

  const onPointerEnd = useCallback(
    (event: PointerEvent) => {
      if (drag.current && event.pointerId === drag.current.pointerId) finish(true);
    },
    [finish],
  );

  useEffect(() => {
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onPointerEnd);
    window.addEventListener("pointercancel", onPointerEnd);
    return () => {
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("pointerup", onPointerEnd);
      window.removeEventListener("pointercancel", onPointerEnd);
      finish(false);
    };
  }, [finish, onPointerEnd, onPointerMove]);

  const startResize = useCallback(
    (target: ResizeTarget, event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      event.preventDefault();
      // A new drag drops an unfinished one without committing it.
      finish(false);
      const element = event.currentTarget;
      try {
        element.setPointerCapture(event.pointerId);
      } catch {
        // Capture is a convenience; window listeners still see the moves.
      }
      const startValue = layoutRef.current[FIELD[target]];
      drag.current = {
        target,
        pointerId: event.pointerId,
        element,
        startX: event.clientX,
        startY: event.clientY,
        startValue,
        value: startValue,
        frame: null,
      };
      document.body.style.cursor = target === "bottom" ? "row-resize" : "col-resize";
      document.body.style.userSelect = "none";
    },
    [finish],
  );

  return { startResize };
}

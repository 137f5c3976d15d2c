import { type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject, useCallback, useEffect, useRef, useState } from "react";
import {
  clampPanelPosition,
  PANEL_DRAG_LONG_PRESS_MS,
  type PanelFrame,
  pressTravelCancelsMove,
  resizePanelFrame,
} from "./model/frame-model";

// Presses on these start no move: they are the header's own controls.
const NO_MOVE_TARGETS = "button, input, textarea, select, a, [role='button']";

type Gesture = { stop: () => void };

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/**
 * Moving the panel by its header after a short press, and resizing it by its
 * corner. Until the first move or resize the style sheet places the panel.
 */
export function useSettingsPanelFrame(panelRef: RefObject<HTMLElement | null>) {
  const [frame, setFrame] = useState<PanelFrame | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const pendingFrame = useRef<PanelFrame | null>(null);
  const animationFrame = useRef<number | null>(null);

  // Position and size reach the page at most once per animation frame.
  const scheduleFrame = useCallback((next: PanelFrame) => {
    pendingFrame.current = next;
    if (animationFrame.current !== null) return;
    animationFrame.current = requestAnimationFrame(() => {
      animationFrame.current = null;
      if (pendingFrame.current) setFrame(pendingFrame.current);
    });
  }, []);

  useEffect(
    () => () => {
      gesture.current?.stop();
      if (animationFrame.current !== null) cancelAnimationFrame(animationFrame.current);
    },
    [],
  );

  const currentFrame = useCallback((): PanelFrame | null => {
    const rect = panelRef.current?.getBoundingClientRect();
    if (!rect) return null;
    return pendingFrame.current ?? frame ?? { top: rect.top, left: rect.left, width: rect.width, height: rect.height };
  }, [frame, panelRef]);

  /** Captures the pointer and follows it until release or cancel, with the given cursor. */
  const follow = useCallback(
    (target: HTMLElement, pointerId: number, cursor: string, onMove: (event: PointerEvent) => void) => {
      gesture.current?.stop();
      const body = document.body;
      const previousCursor = body.style.cursor;
      const previousSelect = body.style.userSelect;
      body.style.cursor = cursor;
      body.style.userSelect = "none";
      try {
        target.setPointerCapture(pointerId);
      } catch {
        // The pointer is gone already; the gesture ends at its next event.
      }
      const stop = () => {
        target.removeEventListener("pointermove", onMove);
        target.removeEventListener("pointerup", stop);
        target.removeEventListener("pointercancel", stop);
        target.removeEventListener("lostpointercapture", stop);
        body.style.cursor = previousCursor;
        body.style.userSelect = previousSelect;
        if (gesture.current === handle) gesture.current = null;
      };
      const handle = { stop };
      target.addEventListener("pointermove", onMove);
      target.addEventListener("pointerup", stop);
      target.addEventListener("pointercancel", stop);
      target.addEventListener("lostpointercapture", stop);
      gesture.current = handle;
    },
    [],
  );

  const onHeaderPointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      if (event.target instanceof Element && event.target.closest(NO_MOVE_TARGETS)) return;
      const header = event.currentTarget;
      const pointerId = event.pointerId;
      const startX = event.clientX;
      const startY = event.clientY;
      let lastX = startX;
      let lastY = startY;
      // Before the long press fires, travel beyond the tolerance makes the press an ordinary click.
      const onEarlyMove = (move: PointerEvent) => {
        lastX = move.clientX;
        lastY = move.clientY;
        if (pressTravelCancelsMove(lastX - startX, lastY - startY)) cancel();
      };
      const cancel = () => {
        window.clearTimeout(timer);
        window.removeEventListener("pointermove", onEarlyMove);
        window.removeEventListener("pointerup", cancel);
        window.removeEventListener("pointercancel", cancel);
      };
      const timer = window.setTimeout(() => {
        cancel();
        const start = currentFrame();
        if (!start) return;
        follow(header, pointerId, "move", (move) => {
          const size = { width: start.width, height: start.height };
          const position = clampPanelPosition(start.top + move.clientY - lastY, start.left + move.clientX - lastX, size, viewport());
          scheduleFrame({ ...size, ...position });
        });
      }, PANEL_DRAG_LONG_PRESS_MS);
      window.addEventListener("pointermove", onEarlyMove);
      window.addEventListener("pointerup", cancel);
      window.addEventListener("pointercancel", cancel);
    },
    [currentFrame, follow, scheduleFrame],
  );

  const onResizePointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const start = currentFrame();
      if (!start) return;
      const startX = event.clientX;
      const startY = event.clientY;
      follow(event.currentTarget, event.pointerId, "nwse-resize", (move) => {
        scheduleFrame(resizePanelFrame(start, move.clientX - startX, move.clientY - startY, viewport()));
      });
    },
    [currentFrame, follow, scheduleFrame],
  );

  const style: CSSProperties | undefined = frame
    ? { top: frame.top, left: frame.left, right: "auto", margin: 0, width: frame.width, height: frame.height, transform: "none" }
    : undefined;
  return { style, onHeaderPointerDown, onResizePointerDown };
}

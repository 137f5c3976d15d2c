import { type RefObject, useEffect, useRef, useState } from "react";
import { EDITOR_ZOOM_OSD_HIDE_DELAY_MS, nextEditorZoom } from "../workbench/layout/model/layout-model";

/** Ctrl+wheel over the centre pane zooms the editors; elsewhere the wheel is left alone. */
export function useEditorWheelZoom(
  zoomPercent: number,
  setZoomPercent: (update: (previous: number) => number) => void,
  workbenchRef: RefObject<HTMLElement | null>,
) {
  const [indicatorVisible, setIndicatorVisible] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const root = workbenchRef.current;
    if (!root) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      const target = event.target;
      if (!(target instanceof Element) || target.closest(".center-pane") === null) return;
      event.preventDefault();
      setZoomPercent((previous) => nextEditorZoom(previous, event.deltaY));
      setIndicatorVisible(true);
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
      hideTimer.current = setTimeout(() => {
        hideTimer.current = null;
        setIndicatorVisible(false);
      }, EDITOR_ZOOM_OSD_HIDE_DELAY_MS);
    };
    root.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      root.removeEventListener("wheel", onWheel);
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    };
  }, [setZoomPercent, workbenchRef]);

  return { indicatorVisible, indicatorText: `${zoomPercent}%` };
}

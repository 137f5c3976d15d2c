import { useEffect, useRef } from "react";
import { createMouseNavigationDeduper, type NavigationDirection, navigationKeyDirection } from "../../workbench/layout/model/layout-model";

/**
 * Alt+Left / Alt+Right and the back / forward mouse buttons move through the
 * editor navigation history. Installed in the capture phase; the editor
 * feature supplies `navigate`.
 */
export function installEditorNavigationInput(
  target: Window,
  navigate: (direction: NavigationDirection) => void,
  now: () => number = () => performance.now(),
): () => void {
  const dedupe = createMouseNavigationDeduper();
  const onKeyDown = (event: KeyboardEvent) => {
    const direction = navigationKeyDirection(event);
    if (direction === null) return;
    event.preventDefault();
    navigate(direction);
  };
  const onMouse = (event: MouseEvent) => {
    if (event.button !== 3 && event.button !== 4) return;
    event.preventDefault();
    const direction = dedupe(event.button, now());
    if (direction !== null) navigate(direction);
  };
  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("mousedown", onMouse, true);
  target.addEventListener("auxclick", onMouse, true);
  return () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("mousedown", onMouse, true);
    target.removeEventListener("auxclick", onMouse, true);
  };
}

export function useEditorNavigationInput(navigate: (direction: NavigationDirection) => void): void {
  const latest = useRef(navigate);
  useEffect(() => {
    latest.current = navigate;
  }, [navigate]);
  useEffect(() => installEditorNavigationInput(window, (direction) => latest.current(direction)), []);
}

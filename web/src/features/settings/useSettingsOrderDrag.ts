import { type PointerEvent as ReactPointerEvent, useCallback, useEffect, useRef, useState } from "react";
import type { DropPosition } from "../../workbench/ai-settings/model/editor-model";

export const POINTER_DRAG_THRESHOLD_PX = 4;
const DRAGGING_CLASS = "settings-order-pointer-dragging";

export type OrderItem = { type: "provider"; providerId: string } | { type: "model"; providerId: string; modelId: string };
export type OrderDrag = { item: OrderItem; target: OrderItem | null; position: DropPosition; active: boolean };

function sameItem(a: OrderItem, b: OrderItem): boolean {
  return a.type === b.type && a.providerId === b.providerId && (a.type === "provider" || a.modelId === (b as typeof a).modelId);
}

/** The card under the pointer that can take the dragged item, with the side to drop on. */
function dropTargetAt(x: number, y: number, item: OrderItem): { target: OrderItem; position: DropPosition } | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>(`[data-settings-order-type="${item.type}"]`);
  if (!element) return null;
  const providerId = element.dataset.settingsProviderId ?? "";
  const target: OrderItem =
    item.type === "provider" ? { type: "provider", providerId } : { type: "model", providerId, modelId: element.dataset.settingsModelId ?? "" };
  // Itself, or a model of another provider, is no target.
  if (sameItem(target, item) || target.providerId === "" || (item.type === "model" && target.providerId !== item.providerId)) return null;
  const rect = element.getBoundingClientRect();
  return { target, position: y < rect.top + rect.height / 2 ? "before" : "after" };
}

/** Reordering providers and models by dragging their handles. */
export function useSettingsOrderDrag(onDrop: (item: OrderItem, target: OrderItem, position: DropPosition) => void) {
  const [drag, setDrag] = useState<OrderDrag | null>(null);
  const stopCurrent = useRef<(() => void) | null>(null);
  useEffect(() => () => stopCurrent.current?.(), []);

  const startOrderDrag = useCallback(
    (event: ReactPointerEvent<HTMLElement>, item: OrderItem) => {
      if (event.pointerType === "mouse" && event.button !== 0) return;
      const handle = event.currentTarget;
      if (handle instanceof HTMLButtonElement && handle.disabled) return;
      stopCurrent.current?.();
      const pointerId = event.pointerId;
      const startX = event.clientX;
      const startY = event.clientY;
      let state: OrderDrag = { item, target: null, position: "before", active: false };
      try {
        handle.setPointerCapture(pointerId);
      } catch {
        return;
      }
      const update = (next: OrderDrag) => {
        state = next;
        setDrag(next);
      };
      const onMove = (move: PointerEvent) => {
        if (!state.active && Math.hypot(move.clientX - startX, move.clientY - startY) < POINTER_DRAG_THRESHOLD_PX) return;
        if (!state.active) document.documentElement.classList.add(DRAGGING_CLASS);
        const hit = dropTargetAt(move.clientX, move.clientY, item);
        update({ item, target: hit?.target ?? null, position: hit?.position ?? "before", active: true });
      };
      const stop = () => {
        handle.removeEventListener("pointermove", onMove);
        handle.removeEventListener("pointerup", onUp);
        handle.removeEventListener("pointercancel", stop);
        handle.removeEventListener("lostpointercapture", stop);
        document.documentElement.classList.remove(DRAGGING_CLASS);
        stopCurrent.current = null;
        setDrag(null);
      };
      const onUp = () => {
        const { active, target, position } = state;
        stop();
        if (active && target) onDrop(item, target, position);
      };
      handle.addEventListener("pointermove", onMove);
      handle.addEventListener("pointerup", onUp);
      handle.addEventListener("pointercancel", stop);
      handle.addEventListener("lostpointercapture", stop);
      stopCurrent.current = stop;
      setDrag(state);
    },
    [onDrop],
  );

  return { orderDrag: drag, startOrderDrag };
}

/** The classes of a card while a drag runs. */
export function orderDragClasses(drag: OrderDrag | null, item: OrderItem): string {
  if (!drag?.active) return "";
  if (sameItem(drag.item, item)) return " dragging";
  if (drag.target && sameItem(drag.target, item)) return ` drop-target drop-${drag.position}`;
  return "";
}

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { installDismissListeners } from "./model/dismiss";
import { placeContextMenu } from "./model/placement";

export type ContextMenuItem = {
  id: string;
  label: string;
  dividerBefore?: boolean;
  disabled?: boolean;
  danger?: boolean;
  run: () => void;
};

export type ContextMenuRequest = { x: number; y: number; title: string; label?: string; items: ContextMenuItem[] };

export function ContextMenu({ request, onClose }: { request: ContextMenuRequest; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: request.x, top: request.y });

  useLayoutEffect(() => {
    const rect = ref.current?.getBoundingClientRect();
    setPosition(
      placeContextMenu(
        { x: request.x, y: request.y },
        { width: rect?.width ?? 0, height: rect?.height ?? 0 },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [request]);

  useEffect(
    () =>
      installDismissListeners(window, {
        inside: (target) => target instanceof Node && (ref.current?.contains(target) ?? false),
        onOutsidePress: onClose,
        captureOutsidePress: true,
        onEscape: onClose,
        onViewportChange: onClose,
      }),
    [onClose],
  );

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      aria-label={request.label ?? request.title}
      style={{ left: position.left, top: position.top }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div className="context-menu-title">{request.title}</div>
      {request.items.map((item) => (
        <div key={item.id}>
          {item.dividerBefore && <div className="menu-divider" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={`menu-item${item.danger ? " danger" : ""}`}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.run();
            }}
          >
            {item.label}
          </button>
        </div>
      ))}
    </div>
  );
}

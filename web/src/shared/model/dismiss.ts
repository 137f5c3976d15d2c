// The one closing rule of menus, popups and dialogs: a pointer press outside
// them and Escape close them. Each caller says what counts as inside and what
// closing does; the listeners are removed by the returned function.

export type DismissOptions = {
  /** Whether a press on this target is inside the menu (and keeps it open). */
  inside?: (target: EventTarget | null) => boolean;
  /** A pointer press outside; absent means presses do not close. */
  onOutsidePress?: () => void;
  /** Escape; absent means Escape does not close. */
  onEscape?: (event: KeyboardEvent) => void;
  /** Listen to presses in the capture phase, before the page's own handlers. */
  captureOutsidePress?: boolean;
  /** The window resized or something scrolled. */
  onViewportChange?: () => void;
};

export function installDismissListeners(target: Window, options: DismissOptions): () => void {
  const removers: (() => void)[] = [];
  const listen = <K extends keyof WindowEventMap>(type: K, handler: (event: WindowEventMap[K]) => void, capture = false) => {
    target.addEventListener(type, handler, capture);
    removers.push(() => target.removeEventListener(type, handler, capture));
  };
  const { onOutsidePress, onEscape, onViewportChange } = options;
  if (onOutsidePress) {
    listen(
      "pointerdown",
      (event) => {
        if (options.inside?.(event.target)) return;
        onOutsidePress();
      },
      options.captureOutsidePress ?? false,
    );
  }
  if (onEscape) {
    listen("keydown", (event) => {
      if (event.key === "Escape") onEscape(event);
    });
  }
  if (onViewportChange) {
    listen("resize", () => onViewportChange());
    listen("scroll", () => onViewportChange(), true);
  }
  return () => {
    for (const remove of removers) remove();
  };
}

/** An inside test for the elements matching a selector. */
export function insideSelector(selector: string): (target: EventTarget | null) => boolean {
  return (target) => target instanceof Element && target.closest(selector) !== null;
}

// The message list's auto-scroll: follow the newest message while the user
// is at the bottom, hold still for a moment after a disclosure toggle or a
// message box resize.
import { useCallback, useEffect, useRef, useState } from "react";
import { autoScrollAfterScroll, MESSAGE_RESIZE_AUTO_SCROLL_SUPPRESSION_MS, togglesDisclosure } from "./autoScroll";

/** `listRef` goes on the scrolling element of the list. */
export function useMessageAutoScroll(triggers: readonly unknown[]) {
  const list = useRef<HTMLDivElement>(null);
  const [autoScroll, setAutoScroll] = useState(true);
  const flag = useRef(true);
  const frame = useRef<number | null>(null);
  const suppressedUntil = useRef(0);
  // Where the panel's own last scroll left the list, until the user moves it.
  const ownScrollTop = useRef<number | null>(null);

  const scrollMessagesToBottom = useCallback(() => {
    const element = list.current;
    if (!element) return;
    element.scrollTop = element.scrollHeight;
    ownScrollTop.current = element.scrollTop;
  }, [list]);
  const cancelScheduledMessageScroll = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  }, []);
  const scheduleScrollMessagesToBottom = useCallback(() => {
    if (!flag.current || performance.now() < suppressedUntil.current) return;
    cancelScheduledMessageScroll();
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (flag.current && performance.now() >= suppressedUntil.current) scrollMessagesToBottom();
    });
  }, [cancelScheduledMessageScroll, scrollMessagesToBottom]);
  const suppressMessageResizeAutoScroll = useCallback(() => {
    suppressedUntil.current = performance.now() + MESSAGE_RESIZE_AUTO_SCROLL_SUPPRESSION_MS;
    cancelScheduledMessageScroll();
  }, [cancelScheduledMessageScroll]);
  const setFlag = useCallback((on: boolean) => {
    flag.current = on;
    setAutoScroll(on);
  }, []);
  const syncMessageAutoScrollWithPosition = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const own = ownScrollTop.current;
    const on = autoScrollAfterScroll(element, own, flag.current);
    if (own !== null && Math.abs(element.scrollTop - own) >= 1) ownScrollTop.current = null;
    if (on !== flag.current) setFlag(on);
  }, [list, setFlag]);
  const toggleMessageAutoScroll = useCallback(() => {
    if (flag.current) {
      setFlag(false);
      cancelScheduledMessageScroll();
    } else {
      setFlag(true);
      suppressedUntil.current = 0;
      scrollMessagesToBottom();
    }
  }, [cancelScheduledMessageScroll, scrollMessagesToBottom, setFlag]);

  // Session, workspace or message count changes follow the bottom.
  useEffect(() => {
    scheduleScrollMessagesToBottom();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, triggers);

  // Size changes of the list or its children, and the user's disclosure
  // toggles. A "toggle" event alone is not enough: the renderer opens and
  // folds its own disclosures as an answer streams and when it mounts, and
  // those must not hold the list still.
  useEffect(() => {
    const element = list.current;
    if (!element) return;
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => scheduleScrollMessagesToBottom());
    const observeAll = () => {
      if (!observer) return;
      observer.observe(element);
      for (const child of Array.from(element.querySelectorAll(":scope > *, :scope > * > *"))) observer.observe(child);
    };
    observeAll();
    const mutations = typeof MutationObserver === "undefined" ? null : new MutationObserver(observeAll);
    mutations?.observe(element, { childList: true, subtree: true });
    const onClick = (event: MouseEvent) => {
      if (event.isTrusted && togglesDisclosure(event.target)) suppressMessageResizeAutoScroll();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (togglesDisclosure(event.target, event.key)) suppressMessageResizeAutoScroll();
    };
    element.addEventListener("click", onClick, true);
    element.addEventListener("keydown", onKeyDown, true);
    return () => {
      observer?.disconnect();
      mutations?.disconnect();
      element.removeEventListener("click", onClick, true);
      element.removeEventListener("keydown", onKeyDown, true);
    };
  }, [list, scheduleScrollMessagesToBottom, suppressMessageResizeAutoScroll]);

  useEffect(() => cancelScheduledMessageScroll, [cancelScheduledMessageScroll]);

  return {
    listRef: list,
    autoScroll,
    scrollMessagesToBottom,
    scheduleScrollMessagesToBottom,
    cancelScheduledMessageScroll,
    suppressMessageResizeAutoScroll,
    syncMessageAutoScrollWithPosition,
    toggleMessageAutoScroll,
  };
}

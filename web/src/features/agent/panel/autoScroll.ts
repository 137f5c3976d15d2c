// The message list's auto-scroll: the bottom test and the short suppression
// after a disclosure toggle or a message box resize. No React here.

export const MESSAGE_BOTTOM_SCROLL_TOLERANCE_PX = 2;
export const MESSAGE_RESIZE_AUTO_SCROLL_SUPPRESSION_MS = 350;
export const MESSAGE_INPUT_MIN_HEIGHT = 76;
export const MESSAGE_INPUT_MAX_HEIGHT = 180;

export function isMessageListAtBottom(list: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  return list.scrollHeight - list.clientHeight - list.scrollTop <= MESSAGE_BOTTOM_SCROLL_TOLERANCE_PX;
}

/**
 * The flag after a scroll of the list. The bottom always turns it on. A
 * scroll that leaves the list where the panel's own last scroll put it is
 * the panel's own (its event arrives a frame later, when the streaming answer
 * may already have grown the list) and keeps the flag; any other position
 * is the user's, and away from the bottom turns it off.
 */
export function autoScrollAfterScroll(
  list: { scrollHeight: number; clientHeight: number; scrollTop: number },
  ownScrollTop: number | null,
  flag: boolean,
): boolean {
  if (isMessageListAtBottom(list)) return true;
  if (ownScrollTop !== null && Math.abs(list.scrollTop - ownScrollTop) < 1) return flag;
  return false;
}

export function clampMessageInputHeight(height: number): number {
  return Math.min(MESSAGE_INPUT_MAX_HEIGHT, Math.max(MESSAGE_INPUT_MIN_HEIGHT, Math.round(height)));
}

/** Whether a key or click on `target` opens or closes a disclosure of the list. */
export function togglesDisclosure(target: EventTarget | null, key?: string): boolean {
  if (key !== undefined && key !== "Enter" && key !== " ") return false;
  const element = target as { closest?: (selector: string) => unknown } | null;
  return typeof element?.closest === "function" && element.closest("summary") !== null;
}

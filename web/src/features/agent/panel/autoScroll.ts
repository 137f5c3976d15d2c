// The message list's auto-scroll: the bottom test and the short suppression
// after a disclosure toggle or a message box resize. No React here.

export const MESSAGE_BOTTOM_SCROLL_TOLERANCE_PX = 2;
export const MESSAGE_RESIZE_AUTO_SCROLL_SUPPRESSION_MS = 350;
export const MESSAGE_INPUT_MIN_HEIGHT = 76;
export const MESSAGE_INPUT_MAX_HEIGHT = 180;

export function isMessageListAtBottom(list: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  return list.scrollHeight - list.clientHeight - list.scrollTop <= MESSAGE_BOTTOM_SCROLL_TOLERANCE_PX;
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

// The message box's view state: its input history with Up/Down browsing and
// its height, dragged with the resize handle.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { clampMessageInputHeight } from "./autoScroll";
import {
  appendAiInputHistoryEntry,
  browseAiInputHistory,
  caretOnEdgeLine,
  readAiInputHistory,
  saveAiInputHistory,
  type InputHistoryBrowsing,
} from "./inputHistory";

function messageBox(target: EventTarget | null): HTMLTextAreaElement | null {
  return target instanceof HTMLTextAreaElement && target.classList.contains("agent-message-input") ? target : null;
}

export function useComposerInputHistory(workspaceKey: string, setText: (text: string) => void) {
  const [history, setHistory] = useState<string[]>(() => readAiInputHistory(workspaceKey));
  const browsing = useRef<InputHistoryBrowsing>(null);
  const [loadedKey, setLoadedKey] = useState(workspaceKey);
  if (loadedKey !== workspaceKey) {
    setLoadedKey(workspaceKey);
    setHistory(readAiInputHistory(workspaceKey));
  }
  useEffect(() => {
    browsing.current = null;
  }, [workspaceKey]);

  const rememberInput = useCallback(
    (text: string) => {
      setHistory((current) => {
        const next = appendAiInputHistoryEntry(current, text);
        if (next.length !== current.length || next.some((entry, i) => entry !== current[i])) saveAiInputHistory(workspaceKey, next);
        return next;
      });
      browsing.current = null;
    },
    [workspaceKey],
  );

  // Runs after the message box's own handler: a key the slash menu took is left alone.
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const box = messageBox(event.target);
    if (!box || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    const direction = event.key === "ArrowUp" ? "up" : "down";
    if (box.selectionStart !== box.selectionEnd || !caretOnEdgeLine(box.value, box.selectionStart, direction)) return;
    const step = browseAiInputHistory(history, browsing.current, box.value, direction);
    if (!step) return;
    event.preventDefault();
    browsing.current = step.browsing;
    setText(step.text);
    requestAnimationFrame(() => box.setSelectionRange(step.text.length, step.text.length));
  };
  // Typing ends browsing and forgets the draft.
  const onInput = (event: { target: EventTarget | null }) => {
    if (messageBox(event.target)) browsing.current = null;
  };
  return { rememberInput, onKeyDown, onInput };
}

export function useMessageInputResize(onResize: () => void) {
  const [height, setHeight] = useState<number | null>(null);
  const drag = useRef<{ startY: number; startHeight: number; frame: number | null; next: number } | null>(null);

  const startMessageInputResize = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    const box = event.currentTarget.parentElement?.querySelector<HTMLTextAreaElement>(".agent-message-input");
    if (!box) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { startY: event.clientY, startHeight: box.getBoundingClientRect().height, frame: null, next: 0 };
    document.body.style.cursor = "row-resize";
    document.body.style.userSelect = "none";
  };
  const moveMessageInputResize = (event: PointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (!current) return;
    current.next = clampMessageInputHeight(current.startHeight + (current.startY - event.clientY));
    if (current.frame !== null) return;
    current.frame = requestAnimationFrame(() => {
      current.frame = null;
      onResize();
      setHeight(current.next);
    });
  };
  const endMessageInputResize = (event: PointerEvent<HTMLElement>) => {
    if (!drag.current) return;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    drag.current = null;
    document.body.style.cursor = "";
    document.body.style.userSelect = "";
  };
  return { height, startMessageInputResize, moveMessageInputResize, endMessageInputResize };
}

// The desktop window's two halves of the bridge. The page's world holds the
// bridge over document events; the relay, in a world of its own that the
// page cannot reach, knows the window's token, stamps each call with it and
// passes it to the host's message handler, and dispatches what the host
// delivers back as document events.
import { installBridge, messageStamper, type BridgeCommands } from "./core";

type MessageHandler = { postMessage(text: string): void };
type RelayWindow = { webkit: { messageHandlers: { brackwen: MessageHandler } } };

/** The bridge in the page's world, over document events. */
export function installMainWorld(label: unknown, commands: BridgeCommands, target: object = window): void {
  installBridge(
    label,
    {
      send(text) {
        document.dispatchEvent(new CustomEvent("brackwen:to-host", { detail: text }));
      },
      onBatch(fn) {
        document.addEventListener("brackwen:to-page", (e) => {
          const detail = (e as CustomEvent).detail;
          if (typeof detail === "string") fn(detail);
        });
      },
      // The window takes a message of a mebibyte in about 20 ms, on the
      // page's thread and again on its own; a part of a quarter of that
      // leaves most of a frame to the page's own drawing.
      partChars: 1 << 18,
      onText(fn) {
        let address: string | null = null;
        document.addEventListener("brackwen:text-address", (e) => {
          const detail = (e as CustomEvent).detail;
          address = typeof detail === "string" ? detail : null;
        });
        document.addEventListener("brackwen:text", (e) => {
          const detail = (e as CustomEvent).detail;
          if (address !== null && typeof detail === "string") fn(address, detail);
          address = null;
        });
      },
    },
    commands,
    target,
  );
}

/** The relay in the isolated world: knows the token, talks to the host. */
export function installRelay(token: string, label: string, target: object = window): void {
  const handler = (target as RelayWindow).webkit.messageHandlers.brackwen;
  const stamped = messageStamper(token, label);
  document.addEventListener("brackwen:to-host", (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== "string") return;
    const message = stamped(detail);
    if (message !== null) handler.postMessage(message);
  });
  // The host calls this with the batch's JSON text. A string passes into the
  // page's world as it is, where an object would be cloned on the way (which
  // costs more than the page's JSON.parse).
  Object.defineProperty(target, "__brackwenDeliver", {
    value: (batch: unknown) => document.dispatchEvent(new CustomEvent("brackwen:to-page", { detail: batch })),
  });
  // A long text of a reply, handed over before the batch that holds the
  // reply: its address, then the text (strings pass between the worlds as
  // they are).
  Object.defineProperty(target, "__brackwenText", {
    value: (address: unknown, text: unknown) => {
      document.dispatchEvent(new CustomEvent("brackwen:text-address", { detail: address }));
      document.dispatchEvent(new CustomEvent("brackwen:text", { detail: text }));
    },
  });
  handler.postMessage(JSON.stringify({ t: "ready", tok: token, label }));
  const paint = () => handler.postMessage(JSON.stringify({ t: "paint", tok: token, label, ms: performance.now() }));
  try {
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === "first-contentful-paint")) paint();
    }).observe({ type: "paint", buffered: true });
  } catch {
    /* no paint timing: no report */
  }
}

// The bridge of the browser-test host: the same bridge over a WebSocket, each
// call stamped with the page's token as the desktop relay stamps it.
import { installBridge, messageStamper, type BridgeCommands } from "./core";

export function installOverWebSocket(token: string, label: string, wsUrl: string, commands: BridgeCommands): void {
  const socket = new WebSocket(wsUrl + "?token=" + encodeURIComponent(token));
  const waiting: string[] = [];
  let batchHandler: (batch: unknown) => void = () => {};
  const stamped = messageStamper(token, label);
  socket.addEventListener("open", () => {
    for (const t of waiting.splice(0)) socket.send(t);
  });
  socket.addEventListener("message", (e) => batchHandler(String(e.data)));
  installBridge(
    label,
    {
      send(text) {
        const envelope = stamped(text);
        if (envelope === null) return;
        if (socket.readyState === 1) socket.send(envelope);
        else waiting.push(envelope);
      },
      // The browser takes a long text into a socket on the page's thread (8 MB
      // in about 180 ms), so long argument texts go in parts here too, as the
      // desktop window's do; the test host joins them as the window does.
      partChars: 1 << 18,
      onBatch(fn) {
        batchHandler = fn;
      },
    },
    commands,
  );
}

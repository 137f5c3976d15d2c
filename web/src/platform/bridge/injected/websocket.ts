// The bridge of the browser-test host: the same bridge over a WebSocket, each
// call stamped with the page's token.
import { installBridge, type BridgeCommands } from "./core";

export function installOverWebSocket(token: string, label: string, wsUrl: string, commands: BridgeCommands): void {
  const socket = new WebSocket(wsUrl + "?token=" + encodeURIComponent(token));
  const waiting: string[] = [];
  let batchHandler: (batch: unknown) => void = () => {};
  socket.addEventListener("open", () => {
    for (const t of waiting.splice(0)) socket.send(t);
  });
  socket.addEventListener("message", (e) => batchHandler(String(e.data)));
  installBridge(
    label,
    {
      send(text) {
        const m = JSON.parse(text);
        m.tok = token;
        m.label = label;
        const envelope = JSON.stringify(m);
        if (socket.readyState === 1) socket.send(envelope);
        else waiting.push(envelope);
      },
      onBatch(fn) {
        batchHandler = fn;
      },
    },
    commands,
  );
}

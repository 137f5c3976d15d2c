// The script the hosts inject, built on its own as a classic script that
// defines `brackwenBridge` (see vite.bridge.config.ts). The host wraps it in
// a function and calls one of these with the page's values (its label, and
// for the relay and the test host its token), so nothing of it stays in the
// page's global scope.
import { BRIDGE_COMMANDS as COMMANDS } from "./commands";
import { installMainWorld as mainWorld, installRelay } from "./desktop";
import { installOverWebSocket } from "./websocket";

export function installMainWorld(label: string): void {
  mainWorld(label, COMMANDS);
}

export { installRelay };

export function installWebSocketBridge(token: string, label: string, wsUrl: string): void {
  installOverWebSocket(token, label, wsUrl, COMMANDS);
}

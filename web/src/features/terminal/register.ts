// The terminal's contributions: the bottom panel and Terminal → New Terminal,
// which opens the panel with a fresh terminal.
import { registerBottomPanel, registerCommand, registerMenuItems } from "../../workbench/frame/registry";
import { TerminalBottomPanel } from "./TerminalBottomPanel";

registerBottomPanel(TerminalBottomPanel);
registerCommand("newTerminal", (services) => ({ run: services.frame.openTerminalPanel }));
registerMenuItems("terminal", [{ key: "menu.terminal.newTerminal", command: "newTerminal" }]);

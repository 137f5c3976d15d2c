import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useLayoutEffect, useRef } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import { terminalKill, terminalResize, terminalSpawn, terminalWrite } from "../../platform/bridge/commands/workspace-services";
import { TERMINAL_EVENT_NAME, type TerminalEventPayload } from "../../platform/bridge/events";
import { listenHostEvent } from "../../platform/bridge/runtime";
import { createTerminalSession, type TerminalBackend, type TerminalSession as Session, type TerminalSnapshot } from "./model/session";
import { buildTerminalTheme, documentStyleReader } from "./model/terminal-theme";

const backend: TerminalBackend = {
  spawn: (request) => terminalSpawn({ request }),
  write: (terminalId, data) => terminalWrite({ terminalId, data }),
  resize: (terminalId, cols, rows) => terminalResize({ terminalId, cols, rows }),
  kill: (terminalId) => terminalKill({ terminalId }),
  listen: (handler) =>
    listenHostEvent(TERMINAL_EVENT_NAME, (payload) => {
      const { terminalId, event } = (payload ?? {}) as Partial<TerminalEventPayload>;
      if (typeof terminalId === "string") handler(terminalId, event);
    }),
};

/** The emulator measures glyphs with this family, so it gets the resolved value, not `var(…)`. */
function editorFontFamily(): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue("--editor-font").trim();
  return value || "monospace";
}

export type TerminalSessionProps = {
  tabId: string;
  visible: boolean;
  workspacePath: string | null;
  onSnapshot: (tabId: string, snapshot: TerminalSnapshot) => void;
  onStatus: (status: StatusMessage) => void;
  /** Hands the panel this tab's session (null when it goes), for Restart and Clear. */
  register: (tabId: string, session: Session | null) => void;
};

/** One tab's emulator and the shell behind it; hidden, not unmounted, while another tab is shown. */
export function TerminalSession(props: TerminalSessionProps) {
  const { t, localizeError } = useI18n();
  const containerRef = useRef<HTMLDivElement | null>(null);
  const sessionRef = useRef<Session | null>(null);
  const latest = useRef(props);
  const translate = useRef({ t, localizeError });
  useLayoutEffect(() => {
    latest.current = props;
    translate.current = { t, localizeError };
  });

  // The emulator and the session live as long as the component.
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const terminal = new Terminal({
      allowProposedApi: false,
      convertEol: true,
      cursorBlink: true,
      fontFamily: editorFontFamily(),
      fontSize: 13,
      scrollback: 5000,
      theme: buildTerminalTheme(documentStyleReader(document.documentElement)),
    });
    const fitAddon = new FitAddon();
    terminal.loadAddon(fitAddon);
    terminal.open(container);
    const session = createTerminalSession({
      screen: {
        reset: () => terminal.reset(),
        write: (text) => terminal.write(text),
        fit: () => {
          // A hidden container has no size to fit to; the emulator keeps its own.
          if (fitAddon.proposeDimensions() !== undefined) fitAddon.fit();
          return { cols: terminal.cols, rows: terminal.rows };
        },
        focus: () => terminal.focus(),
        clear: () => terminal.clear(),
      },
      backend,
      translate: (key, params) => translate.current.t(key, params),
      localizeError: (error) => translate.current.localizeError(error),
      onSnapshot: (snapshot) => latest.current.onSnapshot(latest.current.tabId, snapshot),
      onStatus: (status) => latest.current.onStatus(status),
      isVisible: () => latest.current.visible,
      nextFrame: (run) => void requestAnimationFrame(run),
    });
    sessionRef.current = session;
    const tabId = latest.current.tabId;
    latest.current.register(tabId, session);
    const input = terminal.onData((data) => session.input(data));
    // The size the shell was told, also on the element for tests that compare it with `stty size`.
    const showSize = () => {
      container.dataset.cols = String(terminal.cols);
      container.dataset.rows = String(terminal.rows);
    };
    const resized = terminal.onResize(({ cols, rows }) => {
      showSize();
      session.sendSize(cols, rows);
    });

    // Fits while this tab is shown: container size changes and window resizes.
    const fitIfVisible = () => {
      if (latest.current.visible) session.fit();
    };
    const observer = new ResizeObserver(fitIfVisible);
    observer.observe(container);
    window.addEventListener("resize", fitIfVisible);

    // The theme follows the interface theme on the root element.
    const themeObserver = new MutationObserver(() => {
      terminal.options.theme = buildTerminalTheme(documentStyleReader(document.documentElement));
    });
    themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });

    session.fit();
    showSize();
    session.start(latest.current.workspacePath);
    return () => {
      themeObserver.disconnect();
      observer.disconnect();
      window.removeEventListener("resize", fitIfVisible);
      input.dispose();
      resized.dispose();
      session.dispose();
      latest.current.register(tabId, null);
      sessionRef.current = null;
      terminal.dispose();
    };
  }, []);

  // A workspace change restarts the shell in the new folder.
  const startedIn = useRef(props.workspacePath);
  useEffect(() => {
    if (startedIn.current === props.workspacePath) return;
    startedIn.current = props.workspacePath;
    sessionRef.current?.restart(props.workspacePath);
  }, [props.workspacePath]);

  // Becoming the shown tab: fit and focus once the container has its size.
  useEffect(() => {
    if (!props.visible) return;
    const frame = requestAnimationFrame(() => {
      const session = sessionRef.current;
      if (!session) return;
      session.fit();
      containerRef.current?.querySelector<HTMLElement>(".xterm-helper-textarea")?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [props.visible]);

  return <div className="terminal-session" ref={containerRef} hidden={!props.visible} data-terminal-tab={props.tabId} />;
}

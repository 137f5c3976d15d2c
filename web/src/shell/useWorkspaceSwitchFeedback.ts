import { useCallback, useEffect, useRef, useState } from "react";
import { pathsEqual } from "../shared/model/paths";

type Switch = { path: string; editorReady: boolean; agentReady: boolean };

/**
 * The busy card shown while a workspace switch restores the file tree, the
 * editor tabs and the agent session; it ends once both sides report ready.
 */
export function useWorkspaceSwitchFeedback() {
  const [active, setActive] = useState<Switch | null>(null);
  const agentSettledPath = useRef<string | null>(null);
  const frame = useRef<number | null>(null);

  const clearFrame = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  };

  useEffect(() => {
    if (!active || !active.editorReady || !active.agentReady) return;
    clearFrame();
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setActive((current) => (current === active ? null : current));
    });
    return clearFrame;
  }, [active]);

  const beginWorkspaceSwitch = useCallback((path: string) => {
    setActive({ path, editorReady: false, agentReady: pathsEqual(agentSettledPath.current, path) });
  }, []);

  const markWorkspaceSwitchEditorReady = useCallback((path: string) => {
    setActive((current) => (current && pathsEqual(current.path, path) ? { ...current, editorReady: true } : current));
  }, []);

  const markAgentWorkspaceStateSettled = useCallback((path: string) => {
    agentSettledPath.current = path;
    setActive((current) => (current && pathsEqual(current.path, path) ? { ...current, agentReady: true } : current));
  }, []);

  const cancelWorkspaceSwitch = useCallback((path: string) => {
    setActive((current) => (current && pathsEqual(current.path, path) ? null : current));
  }, []);

  return {
    workspaceSwitching: active !== null,
    beginWorkspaceSwitch,
    markWorkspaceSwitchEditorReady,
    markAgentWorkspaceStateSettled,
    cancelWorkspaceSwitch,
  };
}

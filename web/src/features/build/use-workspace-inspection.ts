import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export type WorkspaceInspectionHandlers<T> = {
  /** Reads the project of a newly opened workspace. */
  inspect: (workspacePath: string) => Promise<T>;
  /**
   * Forgets what the previous workspace left (project, target, output). Runs
   * while rendering, before the new workspace shows; `inspecting` tells
   * whether an inspection of the new one starts now.
   */
  forget: (inspecting: boolean) => void;
  onInspection: (inspection: T) => void;
  onError: (error: unknown) => void;
};

/**
 * What a build panel does when its workspace changes: forget the previous
 * results and inspect the new folder. `generationRef` is the panel's own: it
 * moves on with every workspace, so the panel's other requests compare it to
 * drop replies that arrive after the workspace changed.
 */
export function useWorkspaceInspection<T>(workspacePath: string | null, generationRef: RefObject<number>, handlers: WorkspaceInspectionHandlers<T>): void {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });

  // Forgotten during the render that first sees the new workspace, so the old
  // results never show beside it.
  const [seenWorkspace, setSeenWorkspace] = useState<string | null | undefined>(undefined);
  if (seenWorkspace !== workspacePath) {
    setSeenWorkspace(workspacePath);
    handlers.forget(Boolean(workspacePath));
  }

  useEffect(() => {
    generationRef.current += 1;
    if (!workspacePath) return;
    const seen = generationRef.current;
    latest.current.inspect(workspacePath).then(
      (inspection) => {
        if (seen === generationRef.current) latest.current.onInspection(inspection);
      },
      (error: unknown) => {
        if (seen === generationRef.current) latest.current.onError(error);
      },
    );
  }, [generationRef, workspacePath]);
}

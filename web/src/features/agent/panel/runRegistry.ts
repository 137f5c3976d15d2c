// The hook through which deleting a session stops its running generation. The
// run lifecycle registers the canceller once it exists; until then deleting
// has nothing to cancel.
type SessionRunCanceller = (workspaceKey: string, sessionId: string) => void;

let canceller: SessionRunCanceller | null = null;

export function registerSessionRunCanceller(next: SessionRunCanceller | null): void {
  canceller = next;
}

export function cancelSessionRun(workspaceKey: string, sessionId: string): void {
  canceller?.(workspaceKey, sessionId);
}

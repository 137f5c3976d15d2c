// Which sessions run: at most one generation per session, each identified by
// workspace key, session id, assistant message id and stream id together.
export type ActiveGeneration = {
  workspaceKey: string;
  sessionId: string;
  assistantId: string;
  streamId: string;
  contextTokenLimit: number;
  startedAtMs: number;
  userMessageId?: string;
};

export type GenerationIdentity = Pick<ActiveGeneration, "workspaceKey" | "sessionId" | "assistantId" | "streamId">;

export function matchesGenerationIdentity(registered: GenerationIdentity | undefined, identity: GenerationIdentity): boolean {
  return (
    registered !== undefined &&
    registered.workspaceKey === identity.workspaceKey &&
    registered.sessionId === identity.sessionId &&
    registered.assistantId === identity.assistantId &&
    registered.streamId === identity.streamId
  );
}

export class GenerationRegistry {
  private readonly generations = new Map<string, ActiveGeneration>();
  private readonly pendingCancels = new Map<string, Promise<boolean>>();

  constructor(private readonly onChange: (sessionIds: string[]) => void = () => undefined) {}

  get(sessionId: string): ActiveGeneration | undefined {
    return this.generations.get(sessionId);
  }

  all(): ActiveGeneration[] {
    return [...this.generations.values()];
  }

  isSessionGenerating(sessionId: string): boolean {
    return this.generations.has(sessionId);
  }

  isActive(identity: GenerationIdentity): boolean {
    return matchesGenerationIdentity(this.generations.get(identity.sessionId), identity);
  }

  set(generation: ActiveGeneration): void {
    this.generations.set(generation.sessionId, generation);
    this.onChange(this.runningSessionIds());
  }

  /** Unregisters the session's generation; with an identity, only when it is still that one. */
  remove(sessionId: string, identity?: GenerationIdentity): boolean {
    if (identity && !this.isActive(identity)) return false;
    if (!this.generations.delete(sessionId)) return false;
    this.onChange(this.runningSessionIds());
    return true;
  }

  clear(): void {
    if (this.generations.size === 0) return;
    this.generations.clear();
    this.onChange([]);
  }

  runningSessionIds(): string[] {
    return [...this.generations.keys()];
  }

  /** Keeps the promise as the session's pending cancellation until it settles, unless a newer one replaced it. */
  trackCancel(sessionId: string, promise: Promise<boolean>): void {
    this.pendingCancels.set(sessionId, promise);
    void promise.finally(() => {
      if (this.pendingCancels.get(sessionId) === promise) this.pendingCancels.delete(sessionId);
    });
  }

  pendingCancel(sessionId: string): Promise<boolean> | undefined {
    return this.pendingCancels.get(sessionId);
  }
}

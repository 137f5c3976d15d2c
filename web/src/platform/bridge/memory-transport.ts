// An in-memory `__BRACKWEN__` for tests: command handlers are plain functions
// and events are delivered synchronously, so a test drives the bridge exactly
// as the hosts do.
import type { BrackwenHostBridge } from "./runtime";

export type MemoryCommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export type MemoryBridge = {
  bridge: BrackwenHostBridge;
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  handle(command: string, handler: MemoryCommandHandler): void;
  emit(eventName: string, payload: unknown): void;
  listenerCount(eventName: string): number;
  uninstall(): void;
};

export function installMemoryBridge(
  options: { label?: string; canPlaceWindows?: boolean; handlers?: Record<string, MemoryCommandHandler> } = {},
): MemoryBridge {
  const handlers = new Map<string, MemoryCommandHandler>(Object.entries(options.handlers ?? {}));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: MemoryBridge["calls"] = [];
  const bridge: BrackwenHostBridge = Object.freeze({
    label: options.label ?? "main",
    canPlaceWindows: options.canPlaceWindows ?? true,
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args)).then((value) => (value === undefined ? null : value));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(eventName: string, handler: (payload: unknown) => void) {
      let set = listeners.get(eventName);
      if (!set) listeners.set(eventName, (set = new Set()));
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  });
  window.__BRACKWEN__ = bridge;
  return {
    bridge,
    calls,
    handle(command, handler) {
      handlers.set(command, handler);
    },
    emit(eventName, payload) {
      for (const handler of [...(listeners.get(eventName) ?? [])]) handler(payload);
    },
    listenerCount(eventName) {
      return listeners.get(eventName)?.size ?? 0;
    },
    uninstall() {
      if (window.__BRACKWEN__ === bridge) delete window.__BRACKWEN__;
    },
  };
}

import { lazy, Suspense } from "react";
import type { MarkdownProps } from "./AgentMarkdown";
import { PlainText } from "./PlainText";

// The Markdown, math and highlighting libraries are about half of the
// interface's script. They are loaded on first use (or when the window is
// idle after its first paint), so the window paints without them.
type MarkdownModule = typeof import("./AgentMarkdown");

let loaded: MarkdownModule | null = null;
let pending: Promise<MarkdownModule> | null = null;

/** Starts loading the message renderer; the same promise for every caller. A failed load is retried by the next call. */
export function preloadAgentMarkdown(): Promise<MarkdownModule> {
  pending ??= import("./AgentMarkdown").then(
    (module) => {
      loaded = module;
      return module;
    },
    (error: unknown) => {
      pending = null;
      throw error;
    },
  );
  return pending;
}

const LazyMarkdown = lazy(() => preloadAgentMarkdown().then((module) => ({ default: module.AgentMarkdown })));

/** Model text drawn as Markdown; plain text while the renderer is still loading. */
export function AgentMarkdown(props: MarkdownProps) {
  if (loaded) return <loaded.AgentMarkdown {...props} />;
  return (
    <Suspense
      fallback={
        <div className="agent-markdown agent-markdown-loading">
          <PlainText className="agent-markdown-tail" text={props.text} />
        </div>
      }
    >
      <LazyMarkdown {...props} />
    </Suspense>
  );
}

/** Loads the renderer (and starts its parser's worker) once the window has nothing else to do, so the first answer does not wait for them. */
export function preloadAgentMarkdownWhenIdle(): () => void {
  // The parser's worker starts with it, so that the first long answer finds it ready.
  const start = () =>
    void preloadAgentMarkdown()
      .then((module) => module.prepareMarkdownWorker())
      .catch(() => undefined);
  if (typeof window.requestIdleCallback === "function") {
    const handle = window.requestIdleCallback(start, { timeout: 2000 });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = window.setTimeout(start, 200);
  return () => window.clearTimeout(timer);
}

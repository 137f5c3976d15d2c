// Scripts a pane loads on demand: loaded once per page (a failed load is
// tried again by the next caller), and drawn without a suspended boundary.
// React holds content back for a while (300 ms) after showing a suspended
// fallback, and that wait would fall on the first pane of the kind.
import { useEffect, useState } from "react";

export type ScriptLoader<M> = {
  /** The module, loading it on the first call. */
  load: () => Promise<M>;
  /** The module once it has loaded, for a pane to draw without waiting. */
  loaded: () => M | null;
};

export function scriptLoader<M>(importer: () => Promise<M>): ScriptLoader<M> {
  let pending: Promise<M> | null = null;
  let module: M | null = null;
  return {
    load: () => {
      pending ??= importer().then(
        (loaded) => (module = loaded),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
    loaded: () => module,
  };
}

/**
 * The loader's module: at once when it has loaded, else null until it
 * arrives. A module that cannot load is thrown to the error boundary, as a
 * lazy component's would be. A component that mounted without the module
 * draws it once it comes, and is not mounted again for it.
 */
export function useLoadedScript<M>(loader: ScriptLoader<M>): M | null {
  const [module, setModule] = useState(loader.loaded);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (module) return;
    let live = true;
    loader.load().then(
      (loaded) => live && setModule(() => loaded),
      (error: unknown) => live && setFailure({ error }),
    );
    return () => {
      live = false;
    };
  }, [loader, module]);
  if (failure) throw failure.error;
  return module;
}

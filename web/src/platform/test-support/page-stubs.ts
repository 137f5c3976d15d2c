// jsdom lacks what the terminal emulator asks of a page (media queries for the
// pixel ratio, size observers); component tests that mount a terminal panel
// install these stand-ins first and remove them afterwards.

export function installEmulatorPageStubs(): () => void {
  const page = window as unknown as Record<string, unknown>;
  const saved = { matchMedia: page.matchMedia, ResizeObserver: page.ResizeObserver };
  page.matchMedia = (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  });
  page.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  return () => {
    page.matchMedia = saved.matchMedia;
    page.ResizeObserver = saved.ResizeObserver;
  };
}

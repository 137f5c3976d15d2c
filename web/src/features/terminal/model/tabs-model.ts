// The terminal panel's tabs: ids unique within the page, sequence numbers
// shown in the labels, and which tab is active.

export type TerminalTab = { id: string; sequence: number };
/** `nextSequence` counts on across closed tabs, so a number is never shown twice in one panel. */
export type TerminalTabsState = { tabs: TerminalTab[]; activeTabId: string | null; nextSequence: number };

let tabCounter = 0;

/** "terminal-tab-<ms>-<page counter>": the counter keeps ids apart within one millisecond. */
export function newTerminalTabId(now: number = Date.now()): string {
  tabCounter += 1;
  return `terminal-tab-${now}-${tabCounter}`;
}

export function initialTerminalTabs(id: string = newTerminalTabId()): TerminalTabsState {
  return { tabs: [{ id, sequence: 1 }], activeTabId: id, nextSequence: 2 };
}

/** Appends a tab with the panel's next number and makes it active. */
export function addTerminalTab(state: TerminalTabsState, id: string = newTerminalTabId()): TerminalTabsState {
  const sequence = state.nextSequence;
  return { tabs: [...state.tabs, { id, sequence }], activeTabId: id, nextSequence: sequence + 1 };
}

export function activateTerminalTab(state: TerminalTabsState, id: string): TerminalTabsState {
  if (!state.tabs.some((tab) => tab.id === id) || state.activeTabId === id) return state;
  return { ...state, activeTabId: id };
}

/**
 * Removes a tab. A closed active tab hands over to the tab that moves into its
 * position, else to the last one; closing the only tab leaves no tabs, which
 * the panel answers by closing itself.
 */
export function closeTerminalTab(state: TerminalTabsState, id: string): TerminalTabsState {
  const index = state.tabs.findIndex((tab) => tab.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((tab) => tab.id !== id);
  if (state.activeTabId !== id) return { ...state, tabs };
  const next = tabs[index] ?? tabs[tabs.length - 1] ?? null;
  return { ...state, tabs, activeTabId: next?.id ?? null };
}

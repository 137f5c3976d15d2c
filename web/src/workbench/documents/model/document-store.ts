// The live text of every open document, by tab id. Editors write here on each
// keystroke; the tab records keep only what was last handed over.
type Listener = (content: string | undefined) => void;

const contents = new Map<string, string>();
const listeners = new Map<string, Set<Listener>>();

function notify(id: string): void {
  const value = contents.get(id);
  for (const listener of [...(listeners.get(id) ?? [])]) listener(value);
}

/** The stored text, else the tab's own content. */
export function getEditorDocumentContent(tab: { id: string; content: string }): string {
  return contents.get(tab.id) ?? tab.content;
}

/** Stores the text; listeners hear of it only when it changed. */
export function setEditorDocumentContent(id: string, content: string): void {
  if (contents.get(id) === content) return;
  contents.set(id, content);
  notify(id);
}

export function renameEditorDocumentContent(oldId: string, newId: string): void {
  if (oldId === newId || !contents.has(oldId)) return;
  const content = contents.get(oldId)!;
  contents.delete(oldId);
  notify(oldId);
  setEditorDocumentContent(newId, content);
}

export function removeEditorDocumentContent(id: string): void {
  if (!contents.delete(id)) return;
  notify(id);
}

export function clearEditorDocumentStore(): void {
  const ids = [...contents.keys()];
  contents.clear();
  for (const id of ids) notify(id);
}

/** Replaces the whole store with the tabs' contents. */
export function resetEditorDocumentStoreFromTabs(tabs: readonly { id: string; content: string }[]): void {
  const keep = new Set(tabs.map((tab) => tab.id));
  for (const id of [...contents.keys()]) if (!keep.has(id)) removeEditorDocumentContent(id);
  for (const tab of tabs) setEditorDocumentContent(tab.id, tab.content);
}

export function subscribeEditorDocumentContent(id: string, listener: Listener): () => void {
  let set = listeners.get(id);
  if (!set) listeners.set(id, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(id);
  };
}

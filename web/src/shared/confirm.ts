// The interface's yes-or-no questions ("Discard changes to a.txt?", "Undo 2
// file changes?"). The web view's own script dialog would show the page's
// address as its title and the runtime's buttons in the runtime's language,
// so questions go through this service instead and `ConfirmDialogHost` shows
// them as the program's own dialog. One question is shown at a time; later
// ones wait their turn.

export type ConfirmQuestion = { id: number; message: string };

type Pending = ConfirmQuestion & { resolve: (confirmed: boolean) => void };

const queue: Pending[] = [];
const hosts = new Set<() => void>();
let nextId = 1;

function notifyHosts(): void {
  for (const host of hosts) host();
}

/**
 * Asks the user `message` and resolves with the answer: true for OK, false
 * for Cancel, Escape or the close button. Without a mounted dialog host
 * (nothing could show the question) it resolves false, so nothing is done
 * unasked.
 */
export function confirmAction(message: string): Promise<boolean> {
  if (hosts.size === 0) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    queue.push({ id: nextId++, message, resolve });
    if (queue.length === 1) notifyHosts();
  });
}

/** The question being shown, if any. */
export function currentConfirmQuestion(): ConfirmQuestion | null {
  const head = queue[0];
  return head ? { id: head.id, message: head.message } : null;
}

/** Answers the question `id` (a stale id does nothing) and brings up the next. */
export function answerConfirmQuestion(id: number, confirmed: boolean): void {
  const head = queue[0];
  if (!head || head.id !== id) return;
  queue.shift();
  head.resolve(confirmed);
  notifyHosts();
}

/** Registers a dialog host to be told when the shown question changes. */
export function subscribeConfirmQuestions(onChange: () => void): () => void {
  hosts.add(onChange);
  return () => {
    hosts.delete(onChange);
    // The last host gone: questions that nobody can answer are refused.
    if (hosts.size === 0) {
      for (const pending of queue.splice(0)) pending.resolve(false);
    }
  };
}

/**
 * Whether a terminal may take the keyboard, when its shell has started or
 * its tab is shown: not while a modal dialog is open. The dialog's question
 * keeps the keyboard until it is answered, so that a key meant for it never
 * reaches the shell behind it.
 */
export function terminalMayTakeKeyboard(page: Document): boolean {
  return page.querySelector('[aria-modal="true"]') === null;
}

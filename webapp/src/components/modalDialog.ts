// Keeps a <dialog> element shown as a modal exactly while its owner asks for it, and tells the
// owner when the dialog closed by itself (Escape). The owner's state is the one source of truth;
// the element follows it after every render.
//
// The browser closes a dialog in steps: on Escape it fires `cancel`, removes `open` at once and
// fires `close` only later (Chromium waits for the next animation frame). Whatever happens in
// between, such as a shortcut that asks for the dialog again, must win over that late `close`:
// a `close` that arrives while the dialog is open again, or after the owner already stopped
// asking, is old news and is not passed on.

// The part of a <dialog> element this needs; tests hand in a fake.
export interface DialogElement {
  readonly open: boolean;
  showModal(): void;
  close(): void;
  addEventListener(type: 'cancel' | 'close', listener: (e: Event) => void): void;
  removeEventListener(type: 'cancel' | 'close', listener: (e: Event) => void): void;
}

export interface DialogOwner {
  // The dialog closed, or is closing, on its own: the owner is to stop asking for it.
  onClose(): void;
  // While this holds, Escape leaves the dialog open (for as long as the browser lets a page
  // refuse it).
  keepOpen(): boolean;
}

export class ModalDialog {
  private asked = false;

  constructor(
    private readonly dialog: DialogElement,
    private readonly owner: DialogOwner,
  ) {}

  // Called after every render with what the owner asks for now. It compares with the element,
  // not with the previous request: the element may have closed since without a render.
  follow(open: boolean): void {
    this.asked = open;
    if (open && !this.dialog.open) this.dialog.showModal();
    if (!open && this.dialog.open) this.dialog.close();
  }

  // Listens to the element until the returned function is called.
  attach(): () => void {
    const onCancel = (e: Event) => {
      if (this.owner.keepOpen()) e.preventDefault();
      // Told now rather than at `close`, so that a request made before `close` arrives changes
      // the owner's state and reaches the element.
      if (!e.defaultPrevented) this.owner.onClose();
    };
    const onClose = () => {
      if (!this.dialog.open && this.asked) this.owner.onClose();
    };
    this.dialog.addEventListener('cancel', onCancel);
    this.dialog.addEventListener('close', onClose);
    return () => {
      this.dialog.removeEventListener('cancel', onCancel);
      this.dialog.removeEventListener('close', onClose);
    };
  }
}

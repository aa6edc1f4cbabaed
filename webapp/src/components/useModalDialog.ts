import { useEffect, useRef } from 'react';

// Keeps a <dialog> shown as a modal while `open` holds. The browser's modal dialog keeps focus
// inside it, closes on Escape and gives focus back to where it was when it closes.
export function useModalDialog(open: boolean) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);
  return ref;
}

import { useLayoutEffect, useRef } from 'react';
import { ModalDialog } from './modalDialog';

// Shows the <dialog> that gets the returned ref as a modal while `open` holds; `onClose` is
// called when it closes on its own (Escape), and is to set `open` to false. The browser's modal
// dialog keeps focus inside it and gives focus back to where it was when it closes. While
// `keepOpen` holds, Escape does not close it.
export function useModalDialog(open: boolean, onClose: () => void, keepOpen = false) {
  const ref = useRef<HTMLDialogElement>(null);
  const owner = useRef({ onClose, keepOpen });
  const control = useRef<ModalDialog | null>(null);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const c = new ModalDialog(dialog, {
      onClose: () => owner.current.onClose(),
      keepOpen: () => owner.current.keepOpen,
    });
    control.current = c;
    const detach = c.attach();
    return () => {
      detach();
      control.current = null;
    };
  }, []);

  // After every render, not only when `open` changes: between Escape and its `close` event the
  // element can be closed while `open` still holds.
  useLayoutEffect(() => {
    owner.current = { onClose, keepOpen };
    control.current?.follow(open);
  });

  return ref;
}

import { useId } from 'react';
import { t } from '../i18n';
import { useModalDialog } from './useModalDialog';

interface Props {
  open: boolean;
  title: string;
  message: string;
  confirmLabel: string;
  busy?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

// A modal question; the safe answer has the focus first.
export function ConfirmDialog({ open, title, message, confirmLabel, busy, onConfirm, onCancel }: Props) {
  // While the answer is being carried out the dialog stays.
  const ref = useModalDialog(open, onCancel, busy);
  const titleId = useId();
  return (
    <dialog ref={ref} className="dialog" aria-labelledby={titleId}>
      <h2 id={titleId}>{title}</h2>
      <p>{message}</p>
      <div className="actions">
        {/* biome-ignore lint/a11y/noAutofocus: the dialog takes the focus as it opens, and the safe answer is to have it */}
        <button type="button" autoFocus onClick={onCancel}>
          {t.common.cancel}
        </button>
        <button type="button" className="danger" disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </dialog>
  );
}

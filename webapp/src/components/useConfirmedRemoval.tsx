import type { UseMutationResult } from '@tanstack/react-query';
import { useState } from 'react';
import { describeError, type Problem } from '../api/errors';
import { t } from '../i18n';
import { ConfirmDialog } from './ConfirmDialog';

interface Options<T> {
  // The delete hook's mutation, such as useDeleteTag().
  removal: UseMutationResult<void, Error, T>;
  // The status line once it is gone.
  removed(item: T): string;
  onRemoved?(item: T): void;
  title: string;
  message(item: T): string;
  confirmLabel?: string;
  // A status to show at first (one handed over by the page before).
  initialStatus?: string;
}

// Removing one item of a list page after asking, with the page's status line and error note.
export function useConfirmedRemoval<T>(o: Options<T>) {
  const [status, setStatus] = useState<string | undefined>(o.initialStatus);
  const [problem, setProblem] = useState<Problem | undefined>(undefined);
  const [asked, setAsked] = useState<T | null>(null);
  const { removal } = o;
  const remove = (item: T) =>
    removal.mutate(item, {
      onSuccess: () => {
        setProblem(undefined);
        setStatus(o.removed(item));
        o.onRemoved?.(item);
      },
      onError: (err) => {
        setStatus(undefined);
        setProblem(describeError(err));
      },
      onSettled: () => setAsked(null),
    });

  const dialog = (
    <ConfirmDialog
      open={asked !== null}
      title={o.title}
      message={asked !== null ? o.message(asked) : ''}
      confirmLabel={o.confirmLabel ?? t.common.delete}
      busy={removal.isPending}
      onConfirm={() => asked !== null && remove(asked)}
      onCancel={() => {
        if (!removal.isPending) setAsked(null);
      }}
    />
  );

  // Another outcome of the page (a save) replaces the status line.
  const report = (text: string) => {
    setProblem(undefined);
    setStatus(text);
  };

  const removing = (item: T) => removal.isPending && removal.variables === item;
  // The row's button that asks; `label` names the item for a screen reader.
  const removeButton = (item: T, label: string) => (
    <button
      type="button"
      className="danger"
      aria-label={label}
      disabled={removing(item)}
      onClick={() => setAsked(item)}
    >
      {t.common.delete}
    </button>
  );

  return {
    status,
    problem,
    report,
    ask: setAsked,
    removeButton,
    dialog,
  };
}

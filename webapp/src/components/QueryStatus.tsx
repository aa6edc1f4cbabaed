import { describeError } from '../api/errors';
import { t } from '../i18n';
import { ErrorNote } from './ErrorNote';

interface QueryLike {
  isPending: boolean;
  isError: boolean;
  error: unknown;
  refetch(): Promise<unknown>;
}

// What a page shows while its data is on the way, or when it could not be had.
export function QueryStatus({ query }: { query: QueryLike }) {
  if (query.isPending) return <p className="muted">{t.common.loading}</p>;
  if (!query.isError) return null;
  return (
    <>
      <ErrorNote problem={describeError(query.error)} />
      <button type="button" onClick={() => void query.refetch()}>
        {t.common.retry}
      </button>
    </>
  );
}

import { useQuery } from '@tanstack/react-query';
import { fetchMe } from '../api/auth';
import { ApiError } from '../api/client';
import { t } from '../i18n';

function SessionStatus() {
  const me = useQuery({ queryKey: ['auth', 'me'], queryFn: ({ signal }) => fetchMe({ signal }) });

  let text: string;
  if (me.isPending) {
    text = t.home.checking;
  } else if (me.isSuccess) {
    text = me.data.displayName;
  } else if (me.error instanceof ApiError && me.error.status === 401) {
    text = t.home.signedOut;
  } else {
    text = t.home.checkFailed + me.error.message;
  }
  return (
    <p className="session">
      {t.home.sessionLabel}：<span data-testid="session-status">{text}</span>
    </p>
  );
}

export function HomePage() {
  return (
    <main className="page">
      <h1>{t.productName}</h1>
      <p>{t.home.running}</p>
      <SessionStatus />
    </main>
  );
}

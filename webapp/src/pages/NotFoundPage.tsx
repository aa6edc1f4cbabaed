import { Link } from 'react-router';
import { t } from '../i18n';

export function NotFoundPage() {
  return (
    <main className="page">
      <h1>{t.notFound.title}</h1>
      <p>
        <Link to="/">{t.notFound.backHome}</Link>
      </p>
    </main>
  );
}

import { Link } from 'react-router';
import { Page } from '../components/Page';
import { t } from '../i18n';

export function NotFoundPage() {
  return (
    <Page title={t.notFound.title}>
      <p>
        <Link to="/">{t.notFound.backHome}</Link>
      </p>
    </Page>
  );
}

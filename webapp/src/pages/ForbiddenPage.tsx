import { Page } from '../components/Page';
import { t } from '../i18n';

export function ForbiddenPage() {
  return (
    <Page title={t.forbidden.title}>
      <p>{t.forbidden.body}</p>
    </Page>
  );
}

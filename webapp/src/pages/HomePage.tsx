import { Page } from '../components/Page';
import { t } from '../i18n';
import { useUser } from '../session/SessionProvider';

export function HomePage() {
  const user = useUser();
  return (
    <Page title={t.home.title}>
      <p className="lead">{t.home.greeting(user.displayName)}</p>
      <p className="muted">
        {t.home.role}
        {t.roles[user.role]}
      </p>
    </Page>
  );
}

import { BrowserRouter } from 'react-router';
import { ErrorNote } from './components/ErrorNote';
import { KeyringProvider } from './keyring/KeyringProvider';
import { Shell } from './layout/Shell';
import { t } from './i18n';
import { SignInPage } from './pages/SignInPage';
import { SessionProvider, useSession } from './session/SessionProvider';

// What the app shows follows the session: the account pages once someone is signed in, the
// sign-in page (at any address) otherwise.
function Gate() {
  const session = useSession();
  switch (session.state.status) {
    case 'checking':
      return (
        <main className="splash" id="main">
          <p role="status">{t.session.checking}</p>
        </main>
      );
    case 'unreachable':
      return (
        <main className="splash" id="main">
          <h1>{t.session.unreachable}</h1>
          <ErrorNote problem={session.state.problem} />
          <button type="button" className="primary" onClick={session.retry}>
            {t.common.retry}
          </button>
        </main>
      );
    case 'signedOut':
      return <SignInPage />;
    case 'signedIn':
      // One keyring per session: a new account starts with its own, and signing out locks it.
      return (
        <KeyringProvider key={session.state.user.id}>
          <Shell />
        </KeyringProvider>
      );
  }
}

// Declarative routes: data comes through TanStack Query, so the router's own data layer
// (and its weight in the bundle) is not needed.
export function App() {
  return (
    <BrowserRouter>
      <SessionProvider>
        <Gate />
      </SessionProvider>
    </BrowserRouter>
  );
}

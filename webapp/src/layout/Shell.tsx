import { useMutation } from '@tanstack/react-query';
import { Link, NavLink, Route, Routes, useNavigate } from 'react-router';
import { logout } from '../api/auth';
import { ApiError } from '../api/client';
import { describeError } from '../api/errors';
import { ErrorNote } from '../components/ErrorNote';
import { t } from '../i18n';
import { ForbiddenPage } from '../pages/ForbiddenPage';
import { HomePage } from '../pages/HomePage';
import { NotFoundPage } from '../pages/NotFoundPage';
import { PasswordPage } from '../pages/PasswordPage';
import { ResourceDetailPage } from '../pages/resources/ResourceDetailPage';
import { ResourceEditPage } from '../pages/resources/ResourceEditPage';
import { ResourceListPage } from '../pages/resources/ResourceListPage';
import { ResourceNewPage } from '../pages/resources/ResourceNewPage';
import { TagsPage } from '../pages/TagsPage';
import { TemplateEditPage } from '../pages/templates/TemplateEditPage';
import { TemplatesPage } from '../pages/templates/TemplatesPage';
import { UsersPage } from '../pages/UsersPage';
import { useChangeEvents } from '../session/changes';
import { withoutSession } from '../session/session';
import { useSession, useUser } from '../session/SessionProvider';

function SignOutButton() {
  const session = useSession();
  const navigate = useNavigate();
  const signOut = useMutation({
    mutationFn: logout,
    meta: withoutSession,
    onSuccess: () => {
      navigate('/');
      session.signedOut();
    },
    onError: (err) => {
      // Already signed out as far as the node is concerned.
      if (err instanceof ApiError && err.status === 401) {
        navigate('/');
        session.signedOut();
      }
    },
  });
  return (
    <>
      <button
        type="button"
        className="quiet"
        disabled={signOut.isPending}
        onClick={() => signOut.mutate()}
      >
        {signOut.isPending ? t.shell.signingOut : t.shell.signOut}
      </button>
      {signOut.isError && (
        <div className="topbar-error">
          <ErrorNote problem={describeError(signOut.error)} />
        </div>
      )}
    </>
  );
}

function Nav({ isAdmin }: { isAdmin: boolean }) {
  return (
    <nav className="sidebar" aria-label={t.shell.navLabel}>
      <ul>
        <li>
          <NavLink to="/" end>
            {t.shell.home}
          </NavLink>
        </li>
      </ul>
      <p className="nav-group" id="nav-catalog">
        {t.shell.catalog}
      </p>
      <ul aria-labelledby="nav-catalog">
        <li>
          <NavLink to="/resources" end>
            {t.shell.resources}
          </NavLink>
        </li>
        <li>
          <NavLink to="/resources/new">{t.shell.newResource}</NavLink>
        </li>
        <li>
          <NavLink to="/tags">{t.shell.tags}</NavLink>
        </li>
      </ul>
      <p className="nav-group" id="nav-settings">
        {t.shell.settings}
      </p>
      <ul aria-labelledby="nav-settings">
        <li>
          <NavLink to="/settings/password">{t.shell.password}</NavLink>
        </li>
      </ul>
      {isAdmin && (
        <>
          <p className="nav-group" id="nav-admin">
            {t.shell.admin}
          </p>
          <ul aria-labelledby="nav-admin">
            <li>
              <NavLink to="/admin/templates">{t.shell.templates}</NavLink>
            </li>
            <li>
              <NavLink to="/admin/users">{t.shell.users}</NavLink>
            </li>
          </ul>
        </>
      )}
    </nav>
  );
}

export function Shell() {
  const user = useUser();
  const isAdmin = user.role === 'admin';
  useChangeEvents(user.id);

  return (
    <div className="shell">
      <a className="skip-link" href="#main">
        {t.shell.skipToMain}
      </a>
      <header className="topbar">
        <Link to="/" className="brand">
          {t.productName}
        </Link>
        <div className="topbar-user">
          <span className="visually-hidden">{t.shell.signedInAs}</span>
          <span className="user-name" data-testid="user-name">
            {user.displayName}
          </span>
          <SignOutButton />
        </div>
      </header>
      <div className="frame">
        <Nav isAdmin={isAdmin} />
        <main id="main" className="content" tabIndex={-1}>
          {user.mustChangePassword && (
            <p className="note note-warn">
              <Link to="/settings/password">{t.session.mustChangePassword}</Link>
            </p>
          )}
          <Routes>
            <Route index element={<HomePage />} />
            <Route path="resources" element={<ResourceListPage />} />
            <Route path="resources/new" element={<ResourceNewPage />} />
            <Route path="resources/new/:templateId" element={<ResourceNewPage />} />
            <Route path="resources/:id" element={<ResourceDetailPage />} />
            <Route path="resources/:id/edit" element={<ResourceEditPage />} />
            <Route path="tags" element={<TagsPage />} />
            <Route path="settings/password" element={<PasswordPage />} />
            <Route
              path="admin/templates"
              element={isAdmin ? <TemplatesPage /> : <ForbiddenPage />}
            />
            <Route
              path="admin/templates/new"
              element={isAdmin ? <TemplateEditPage /> : <ForbiddenPage />}
            />
            <Route
              path="admin/templates/:id"
              element={isAdmin ? <TemplateEditPage /> : <ForbiddenPage />}
            />
            <Route path="admin/users" element={isAdmin ? <UsersPage /> : <ForbiddenPage />} />
            <Route path="*" element={<NotFoundPage />} />
          </Routes>
        </main>
      </div>
    </div>
  );
}

import { useMutation, useQueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import type { ReactElement } from 'react';
import { Link, Route, Routes, useLocation, useNavigate } from 'react-router';
import { logout } from '../api/auth';
import { ApiError } from '../api/client';
import { describeError } from '../api/errors';
import { ErrorNote } from '../components/ErrorNote';
import { t } from '../i18n';
import { ForbiddenPage } from '../pages/ForbiddenPage';
import { HomePage } from '../pages/HomePage';
import { ModulePage } from '../pages/ModulePage';
import { NotFoundPage } from '../pages/NotFoundPage';
import { PasswordPage } from '../pages/PasswordPage';
import { ResourceDetailPage } from '../pages/resources/ResourceDetailPage';
import { ResourceEditPage } from '../pages/resources/ResourceEditPage';
import { ResourceListPage } from '../pages/resources/ResourceListPage';
import { ResourceNewPage } from '../pages/resources/ResourceNewPage';
import { TagsPage } from '../pages/TagsPage';
import { SearchPage } from '../pages/SearchPage';
import { FavoritesPage, RecentPage } from '../pages/PersonalListsPage';
import { TrashPage } from '../pages/TrashPage';
import { isApple, QuickSwitcher, switcherKeys, useSwitcherShortcut } from './QuickSwitcher';
import { Sidebar } from './Sidebar';
import { useChangeEvents } from '../session/changes';
import { withoutSession } from '../session/session';
import { useSession, useUser } from '../session/SessionProvider';

// Administrators' pages and the passwords page load when first opened.
const TemplatesPage = lazy(() =>
  import('../pages/templates/TemplatesPage').then((m) => ({ default: m.TemplatesPage })),
);
const TemplateEditPage = lazy(() =>
  import('../pages/templates/TemplateEditPage').then((m) => ({ default: m.TemplateEditPage })),
);
const UsersPage = lazy(() => import('../pages/UsersPage').then((m) => ({ default: m.UsersPage })));
const NavigationPage = lazy(() => import('../pages/admin/NavigationPage').then((m) => ({ default: m.NavigationPage })));
const FileIconsPage = lazy(() => import('../pages/admin/FileIconsPage').then((m) => ({ default: m.FileIconsPage })));
const PasswordsPage = lazy(() =>
  import('../pages/passwords/PasswordsPage').then((m) => ({ default: m.PasswordsPage })),
);
const ModulesPage = lazy(() => import('../pages/settings/ModulesPage').then((m) => ({ default: m.ModulesPage })));
const ApiKeysPage = lazy(() => import('../pages/settings/ApiKeysPage').then((m) => ({ default: m.ApiKeysPage })));
const StoragePage = lazy(() => import('../pages/admin/StoragePage').then((m) => ({ default: m.StoragePage })));
const BackupPage = lazy(() => import('../pages/admin/BackupPage').then((m) => ({ default: m.BackupPage })));

function SignOutButton() {
  const session = useSession();
  const navigate = useNavigate();
  const client = useQueryClient();
  const signOut = useMutation({
    mutationFn: logout,
    meta: withoutSession,
    // What is still on its way would arrive after the session ended and be refused.
    onMutate: () => client.cancelQueries(),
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
      <button type="button" className="quiet" disabled={signOut.isPending} onClick={() => signOut.mutate()}>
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

// The header's search box: the search page shows what it finds.
function HeaderSearch() {
  const navigate = useNavigate();
  const [q, setQ] = useState('');
  return (
    <search className="header-search" aria-label={t.shell.searchLabel}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const text = q.trim();
          if (text === '') return;
          navigate(`/search?${new URLSearchParams({ q: text }).toString()}`);
          setQ('');
        }}
      >
        <label htmlFor="header-search" className="visually-hidden">
          {t.shell.searchLabel}
        </label>
        <input
          id="header-search"
          type="search"
          placeholder={t.shell.searchPlaceholder}
          value={q}
          onChange={(e) => setQ(e.target.value)}
        />
      </form>
    </search>
  );
}

const admin = (isAdmin: boolean, page: ReactElement) => (isAdmin ? page : <ForbiddenPage />);

export function Shell() {
  const user = useUser();
  const isAdmin = user.role === 'admin';
  useChangeEvents(user.id);
  const [menuOpen, setMenuOpen] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const openSwitcher = useCallback(() => setSwitcherOpen(true), []);
  useSwitcherShortcut(openSwitcher);
  const location = useLocation();
  // Going somewhere closes the phone's menu, in the render that shows the new place; so does
  // Escape, which leaves the focus on its button.
  const place = location.pathname + location.search;
  const [menuPlace, setMenuPlace] = useState(place);
  if (menuPlace !== place) {
    setMenuPlace(place);
    setMenuOpen(false);
  }
  const menuButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setMenuOpen(false);
      menuButton.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menuOpen]);

  return (
    <div className="shell">
      <a className="skip-link" href="#main">
        {t.shell.skipToMain}
      </a>
      <header className="topbar">
        <button
          ref={menuButton}
          type="button"
          className="menu-button quiet"
          aria-expanded={menuOpen}
          aria-controls="sidebar"
          onClick={() => setMenuOpen((o) => !o)}
        >
          {t.shell.menu}
        </button>
        <Link to="/" className="brand">
          {t.productName}
        </Link>
        <HeaderSearch />
        {/* A phone has no room for the box in the header's one row: the search page has it. */}
        <Link to="/search" className="search-link button-link quiet" aria-label={t.shell.searchLabel}>
          <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" focusable="false">
            <circle cx="8.5" cy="8.5" r="5.5" fill="none" stroke="currentColor" strokeWidth="2" />
            <path d="M12.5 12.5 17 17" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
        </Link>
        <button
          type="button"
          className="quiet switcher-button"
          aria-keyshortcuts={isApple() ? 'Meta+K' : 'Control+K'}
          onClick={openSwitcher}
        >
          {t.shell.switcherHint(switcherKeys())}
        </button>
        <div className="topbar-user">
          <span className="visually-hidden">{t.shell.signedInAs}</span>
          <span className="user-name" data-testid="user-name" title={user.displayName}>
            {user.displayName}
          </span>
          <SignOutButton />
        </div>
      </header>
      <div className="frame">
        <Sidebar id="sidebar" isAdmin={isAdmin} open={menuOpen} />
        <main id="main" className="content" tabIndex={-1}>
          {user.mustChangePassword && (
            <p className="note note-warn">
              <Link to="/settings/password">{t.session.mustChangePassword}</Link>
            </p>
          )}
          <Suspense fallback={<p className="muted">{t.common.loading}</p>}>
            <Routes>
              <Route index element={<HomePage />} />
              <Route path="resources" element={<ResourceListPage />} />
              <Route path="resources/new" element={<ResourceNewPage />} />
              <Route path="resources/new/:templateId" element={<ResourceNewPage />} />
              <Route path="resources/:id" element={<ResourceDetailPage />} />
              <Route path="resources/:id/edit" element={<ResourceEditPage />} />
              <Route path="search" element={<SearchPage />} />
              <Route path="favorites" element={<FavoritesPage />} />
              <Route path="recent" element={<RecentPage />} />
              <Route path="trash" element={<TrashPage />} />
              <Route path="tags" element={<TagsPage />} />
              <Route path="settings/password" element={<PasswordPage />} />
              <Route path="passwords" element={<PasswordsPage />} />
              <Route path="modules/:id" element={<ModulePage />} />
              <Route path="settings/modules" element={<ModulesPage />} />
              <Route path="settings/api-keys" element={<ApiKeysPage />} />
              <Route path="admin/templates" element={admin(isAdmin, <TemplatesPage />)} />
              <Route path="admin/templates/new" element={admin(isAdmin, <TemplateEditPage />)} />
              <Route path="admin/templates/:id" element={admin(isAdmin, <TemplateEditPage />)} />
              <Route path="admin/navigation" element={admin(isAdmin, <NavigationPage />)} />
              <Route path="admin/file-icons" element={admin(isAdmin, <FileIconsPage />)} />
              <Route path="admin/storage" element={admin(isAdmin, <StoragePage />)} />
              <Route path="admin/backup" element={admin(isAdmin, <BackupPage />)} />
              <Route path="admin/users" element={admin(isAdmin, <UsersPage />)} />
              <Route path="*" element={<NotFoundPage />} />
            </Routes>
          </Suspense>
        </main>
      </div>
      <QuickSwitcher open={switcherOpen} isAdmin={isAdmin} onClose={() => setSwitcherOpen(false)} />
    </div>
  );
}

// The sidebar: the app's pages by section, and the groups and links an administrator set up
// on the navigation page.
import { useQuery } from '@tanstack/react-query';
import { Link, NavLink, useLocation } from 'react-router';
import { useTemplateShown } from '../api/modules';
import { navItemQueries, type NavItem, type NavList } from '../api/navItems';
import { tagQueries } from '../api/tags';
import { buildNavTree, linkTagNames, linkTarget } from '../catalog/navTree';
import { t } from '../i18n';
import { pagesFor, type Section } from './appPages';
import { ModuleLinks } from './ModuleLinks';

// The sidebar links of the node's navigation, and their addresses.
export function useNavLinks() {
  const nav = useQuery({
    ...navItemQueries.list(),
    // A node without navigation answers 404: the sidebar then has the app's pages only.
    retry: false,
  });
  const tags = useQuery(tagQueries.list());
  const names = new Map((tags.data?.tags ?? []).map((tag) => [tag.id, tag.name]));
  const list: NavList | undefined = nav.data;
  const target = (link: NavItem) => linkTarget(link, list ? linkTagNames(list, link.id, names) : []);
  return { list, tree: list ? buildNavTree(list) : undefined, target };
}

function NavLinkItem({ link, to, active }: { link: NavItem; to: string; active: boolean }) {
  return (
    <li>
      <Link to={to} aria-current={active ? 'page' : undefined} className="nav-link">
        <span className="nav-dot" aria-hidden="true" style={link.color ? { background: link.color } : undefined} />
        {link.label}
      </Link>
    </li>
  );
}

const SECTION_TITLES: Record<Section, string | undefined> = {
  top: undefined,
  catalog: t.shell.catalog,
  settings: t.shell.settings,
  admin: t.shell.admin,
};

export function Sidebar({ id, isAdmin, open }: { id: string; isAdmin: boolean; open: boolean }) {
  const { tree, target } = useNavLinks();
  // A link to the list of one template goes with that template's module.
  const shown = useTemplateShown();
  const linkShown = (link: NavItem) => !link.templateId || shown(link.templateId);
  const location = useLocation();
  const activeNav = location.pathname === '/resources' ? new URLSearchParams(location.search).get('nav') : null;
  const pages = pagesFor(isAdmin);
  const section = (s: Section) => {
    const entries = pages.filter((p) => p.section === s);
    const title = SECTION_TITLES[s];
    const headingId = `${id}-${s}`;
    return (
      <div key={s}>
        {title && (
          <p className="nav-group" id={headingId}>
            {title}
          </p>
        )}
        <ul aria-labelledby={title ? headingId : undefined}>
          {entries.map((p) => (
            <li key={p.path}>
              <NavLink
                to={p.path}
                end={p.end}
                // The list shown for a sidebar link is that link's page, not the whole list's.
                aria-current={p.path === '/resources' && activeNav ? 'false' : 'page'}
              >
                {p.label}
              </NavLink>
            </li>
          ))}
        </ul>
      </div>
    );
  };
  return (
    <nav id={id} className="sidebar" aria-label={t.shell.navLabel} data-open={open || undefined}>
      {section('top')}
      {section('catalog')}
      <ModuleLinks id={id} />
      {/* A group without links has nothing to offer here (the navigation page shows it). */}
      {tree?.groups
        .map(({ group, links }) => ({ group, links: links.filter(linkShown) }))
        .filter((g) => g.links.length > 0)
        .map(({ group, links }) => (
          <div key={group.id}>
            <p className="nav-group" id={`${id}-g-${group.id}`}>
              {group.color && <span className="nav-dot" aria-hidden="true" style={{ background: group.color }} />}
              {group.label}
            </p>
            <ul aria-labelledby={`${id}-g-${group.id}`}>
              {links.map((link) => (
                <NavLinkItem key={link.id} link={link} to={target(link)} active={activeNav === link.id} />
              ))}
            </ul>
          </div>
        ))}
      {tree?.loose.some(linkShown) && (
        <div>
          <p className="nav-group" id={`${id}-loose`}>
            {t.shell.linkGroupUngrouped}
          </p>
          <ul aria-labelledby={`${id}-loose`}>
            {tree.loose.filter(linkShown).map((link) => (
              <NavLinkItem key={link.id} link={link} to={target(link)} active={activeNav === link.id} />
            ))}
          </ul>
        </div>
      )}
      {section('settings')}
      {isAdmin && section('admin')}
    </nav>
  );
}

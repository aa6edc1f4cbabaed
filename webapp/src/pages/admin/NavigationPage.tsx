// The sidebar's groups and links: add, edit, remove, and move up or down within a group or at
// the top level.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { describeError, type Problem } from '../../api/errors';
import { navItemQueries, useDeleteNavItem, useSwapNavItems, type NavItem } from '../../api/navItems';
import { templateQueries } from '../../api/templates';
import { buildNavTree } from '../../catalog/navTree';
import { ErrorNote, StatusNote } from '../../components/ErrorNote';
import { Page } from '../../components/Page';
import { QueryStatus } from '../../components/QueryStatus';
import { useConfirmedRemoval } from '../../components/useConfirmedRemoval';
import { t } from '../../i18n';
import { NavItemForm } from './NavItemForm';
import { NavRow } from './NavRow';

export { requestOf } from './NavItemForm';

export function NavigationPage() {
  const nav = useQuery(navItemQueries.list());
  const templates = useQuery(templateQueries.list());
  const tplName = new Map((templates.data ?? []).map((tpl) => [tpl.id, tpl.name]));
  const [editing, setEditing] = useState<NavItem | null>(null);
  const [moveProblem, setMoveProblem] = useState<Problem | undefined>(undefined);
  const removal = useConfirmedRemoval<NavItem>({
    removal: useDeleteNavItem(),
    removed: (i) => t.navigation.deleted(i.label),
    onRemoved: (i) => {
      if (editing?.id === i.id) setEditing(null);
    },
    title: t.navigation.deleteTitle,
    message: (i) =>
      i.kind === 'group' ? t.navigation.deleteGroupConfirm(i.label) : t.navigation.deleteConfirm(i.label),
  });
  const move = useSwapNavItems({
    onSuccess: () => setMoveProblem(undefined),
    onError: (err) => setMoveProblem(describeError(err)),
  });
  const list = nav.data;
  const tree = list ? buildNavTree(list) : undefined;
  const linkDetail = (l: NavItem) => (l.templateId ? `（${tplName.get(l.templateId) ?? l.templateId}）` : undefined);
  const rowProps = (item: NavItem, siblings: NavItem[], groupId: string | null) => {
    const i = siblings.indexOf(item);
    return {
      item,
      up: siblings[i - 1],
      down: siblings[i + 1],
      busy: move.isPending,
      onMove: (sibling: NavItem) => move.mutate({ item, sibling, groupId }),
      onEdit: () => setEditing(item),
      onDelete: () => removal.ask(item),
    };
  };
  const topLevel = tree ? [...tree.groups.map((g) => g.group)] : [];
  return (
    <Page title={t.navigation.title}>
      <p className="muted">{t.navigation.intro}</p>
      <StatusNote text={removal.status} />
      <ErrorNote problem={removal.problem ?? moveProblem} />
      <QueryStatus query={nav} />
      {tree && (
        <section aria-labelledby="nav-tree-title">
          <h2 id="nav-tree-title">{t.navigation.treeTitle}</h2>
          <ul className="nav-admin">
            {tree.groups.map(({ group, links }) => (
              <li key={group.id} aria-label={t.navigation.groupNamed(group.label)}>
                <NavRow {...rowProps(group, topLevel, null)} detail={t.navigation.kindGroup} />
                {links.length === 0 ? (
                  <p className="muted small nav-empty">{t.navigation.emptyGroup}</p>
                ) : (
                  <ul>
                    {links.map((l) => (
                      <li key={l.id}>
                        <NavRow {...rowProps(l, links, group.id)} detail={linkDetail(l)} />
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
            {tree.loose.length > 0 && (
              <li aria-label={t.shell.linkGroupUngrouped}>
                <p className="nav-group-title">{t.shell.linkGroupUngrouped}</p>
                <ul>
                  {tree.loose.map((l) => (
                    <li key={l.id}>
                      <NavRow {...rowProps(l, tree.loose, null)} detail={linkDetail(l)} />
                    </li>
                  ))}
                </ul>
              </li>
            )}
          </ul>
        </section>
      )}
      {list && (
        <section aria-labelledby="nav-form-title">
          <h2 id="nav-form-title">{editing ? t.navigation.editTitle(editing.label) : t.navigation.createTitle}</h2>
          <NavItemForm
            key={editing?.id ?? 'new'}
            list={list}
            item={editing ?? undefined}
            templates={templates.data ?? []}
            onDone={(text) => {
              removal.report(text);
              setEditing(null);
            }}
            onCancel={() => setEditing(null)}
          />
        </section>
      )}
      {removal.dialog}
    </Page>
  );
}

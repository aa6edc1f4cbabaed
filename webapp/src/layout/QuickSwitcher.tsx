// The quick switcher (Ctrl+K, or Cmd+K on Apple systems): a box that finds the app's pages by
// name or keyword, the sidebar's links, and up to 5 favourites and 8 recently opened resources,
// and opens the chosen one. A combobox with its list, operated from the keyboard.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { personalQueries } from '../api/personalLists';
import type { Resource } from '../api/resources';
import { t } from '../i18n';
import { useModalDialog } from '../components/useModalDialog';
import { pageMatches, pagesFor } from './appPages';
import { useNavLinks } from './Sidebar';

const MAX_FAVORITES = 5;
const MAX_RECENT = 8;

export function isApple(): boolean {
  const platform =
    (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform ?? navigator.platform;
  return /mac|iphone|ipad|ipod/i.test(platform);
}

export function switcherKeys(): string {
  return isApple() ? '⌘K' : 'Ctrl+K';
}

// Ctrl+K, or Cmd+K on Apple systems, opens the switcher wherever the focus is.
export function useSwitcherShortcut(open: () => void) {
  useEffect(() => {
    const apple = isApple();
    const onKey = (e: globalThis.KeyboardEvent) => {
      const mod = apple ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
      if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        open();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}

interface Choice {
  id: string;
  group: string;
  label: string;
  detail?: string;
  to: string;
}

function resourceChoices(group: string, list: Resource[] | undefined, q: string, max: number): Choice[] {
  const needle = q.trim().toLowerCase();
  return (list ?? [])
    .filter((r) => needle === '' || r.title.toLowerCase().includes(needle))
    .slice(0, max)
    .map((r) => ({
      id: `${group}-${r.id}`,
      group,
      label: r.title,
      to: `/resources/${encodeURIComponent(r.id)}`,
    }));
}

function SwitcherBody({ isAdmin, onClose }: { isAdmin: boolean; onClose(): void }) {
  const navigate = useNavigate();
  const id = useId();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const favorites = useQuery(personalQueries.favorites());
  const recent = useQuery(personalQueries.recent());
  const { tree, target } = useNavLinks();

  const choices = useMemo(() => {
    const out: Choice[] = pagesFor(isAdmin)
      .filter((p) => pageMatches(p, query))
      .map((p) => ({ id: `page-${p.path}`, group: t.switcher.pages, label: p.label, to: p.path }));
    const needle = query.trim().toLowerCase();
    const links = [
      ...(tree?.groups.flatMap((g) => g.links.map((l) => ({ l, g: g.group.label }))) ?? []),
      ...(tree?.loose.map((l) => ({ l, g: '' })) ?? []),
    ];
    const seen = new Set<string>();
    for (const { l, g } of links) {
      if (seen.has(l.id)) continue;
      seen.add(l.id);
      if (needle !== '' && !`${l.label} ${g}`.toLowerCase().includes(needle)) continue;
      out.push({ id: `link-${l.id}`, group: t.switcher.links, label: l.label, detail: g, to: target(l) });
    }
    out.push(...resourceChoices(t.switcher.favorites, favorites.data, query, MAX_FAVORITES));
    out.push(...resourceChoices(t.switcher.recent, recent.data, query, MAX_RECENT));
    if (query.trim() !== '') {
      out.push({
        id: 'search',
        group: t.shell.search,
        label: t.switcher.searchFor(query.trim()),
        to: `/search?${new URLSearchParams({ q: query.trim() }).toString()}`,
      });
    }
    return out;
  }, [isAdmin, query, tree, target, favorites.data, recent.data]);

  const current = Math.min(active, Math.max(choices.length - 1, 0));
  const open = (c: Choice | undefined) => {
    if (!c) return;
    onClose();
    navigate(c.to);
  };
  useEffect(() => {
    listRef.current?.querySelector(`[data-index="${current}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [current]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setActive((current + 1) % Math.max(choices.length, 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setActive((current - 1 + choices.length) % Math.max(choices.length, 1));
    } else if (e.key === 'Home' && e.ctrlKey) {
      setActive(0);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      open(choices[current]);
    }
  };

  const optionId = (i: number) => `${id}-opt-${i}`;
  let lastGroup = '';
  return (
    <>
      <label htmlFor={`${id}-input`} className="visually-hidden">
        {t.switcher.input}
      </label>
      <input
        id={`${id}-input`}
        className="switcher-input"
        role="combobox"
        aria-expanded="true"
        aria-controls={`${id}-list`}
        aria-autocomplete="list"
        aria-activedescendant={choices.length > 0 ? optionId(current) : undefined}
        aria-describedby={`${id}-help`}
        autoComplete="off"
        // biome-ignore lint/a11y/noAutofocus: the switcher opens at a keystroke to be typed into
        autoFocus
        placeholder={t.switcher.placeholder}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      <p id={`${id}-help`} className="hint">
        {t.switcher.help}
      </p>
      {choices.length === 0 && <p className="muted">{t.switcher.nothing}</p>}
      <div id={`${id}-list`} role="listbox" aria-label={t.switcher.title} className="switcher-list" ref={listRef}>
        {choices.map((c, i) => {
          const heading = c.group !== lastGroup ? c.group : undefined;
          lastGroup = c.group;
          return (
            // biome-ignore lint/a11y/useFocusableInteractive: the combobox keeps the focus and names the active option
            // biome-ignore lint/a11y/useKeyWithClickEvents: Enter in the combobox opens the active option
            <div
              key={c.id}
              id={optionId(i)}
              role="option"
              aria-selected={i === current}
              data-index={i}
              className="switcher-option"
              onMouseMove={() => setActive(i)}
              onClick={() => open(c)}
            >
              {heading && (
                <span className="switcher-group" aria-hidden="true">
                  {heading}
                </span>
              )}
              <span className="switcher-label">
                {c.label}
                {c.detail && <span className="muted small"> · {c.detail}</span>}
                <span className="visually-hidden">（{c.group}）</span>
              </span>
            </div>
          );
        })}
      </div>
    </>
  );
}

export function QuickSwitcher({ open, isAdmin, onClose }: { open: boolean; isAdmin: boolean; onClose(): void }) {
  const ref = useModalDialog(open, onClose);
  const titleId = useId();
  return (
    // biome-ignore lint/a11y/useKeyWithClickEvents: the click is on the backdrop; Escape closes the dialog from the keyboard
    <dialog
      ref={ref}
      className="dialog switcher"
      aria-labelledby={titleId}
      // A click on the backdrop lands on the dialog itself.
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <h2 id={titleId} className="visually-hidden">
        {t.switcher.title}
      </h2>
      {/* Mounted anew on each opening: an empty box, the first choice active. */}
      {open && <SwitcherBody isAdmin={isAdmin} onClose={onClose} />}
    </dialog>
  );
}

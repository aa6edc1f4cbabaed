// The filter form of the resource list: text, template, tags and how the tags combine. Every
// change applies at once, the text after a pause in typing.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useEffectEvent, useState } from 'react';
import type { FormEvent } from 'react';
import { tagQueries } from '../../api/tags';
import type { Template } from '../../api/templates';
import { SelectField, TextField } from '../../components/Field';
import { TagPicker } from '../../components/TagPicker';
import { t } from '../../i18n';
import { activeFilters, appliedFilter, filterKey, NO_FILTER, type ListState } from './listParams';

export const TYPING_PAUSE_MS = 250;

export interface ApplyHow {
  // Rewrite the current history entry rather than add one.
  replace: boolean;
  // The person is done with the form (it was sent): a phone folds it away.
  done: boolean;
}

export function ResourceFilters({
  id,
  hidden,
  state,
  templates,
  onApply,
}: {
  id: string;
  hidden: boolean;
  state: ListState;
  templates: Template[];
  onApply(next: ListState, how: ApplyHow): void;
}) {
  const [draft, setDraft] = useState(state);
  // The text waiting for a pause in typing.
  const [typed, setTyped] = useState<ListState | null>(null);
  // Whether the typing so far has its own history entry, which later pauses rewrite.
  const [typingEntry, setTypingEntry] = useState(false);
  // The address's filters as the form last took them in, and those the form itself last asked for.
  const [seen, setSeen] = useState(filterKey(state));
  const [sent, setSent] = useState<string | null>(null);
  const tags = useQuery(tagQueries.list());

  const incoming = filterKey(state);
  if (incoming !== seen) {
    setSeen(incoming);
    // The form's own change leaves what is typed since alone; any other (back, forward, a tag
    // link) refills the form.
    if (incoming !== sent) {
      setDraft(state);
      setTyped(null);
      setTypingEntry(false);
      setSent(null);
    }
  }

  const apply = (next: ListState, how: ApplyHow) => {
    setTyped(null);
    setSent(filterKey(next));
    onApply(appliedFilter(next, state), how);
  };
  const applyTyped = useEffectEvent((next: ListState) => {
    apply(next, { replace: typingEntry, done: false });
    setTypingEntry(true);
  });
  useEffect(() => {
    if (typed === null) return;
    const timer = setTimeout(() => applyTyped(typed), TYPING_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const change = (next: ListState) => {
    setDraft(next);
    setTypingEntry(false);
    apply(next, { replace: false, done: false });
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    apply(draft, { replace: typingEntry, done: true });
    setTypingEntry(false);
  };
  const filtered = activeFilters(state) > 0;
  return (
    <search id={id} hidden={hidden} aria-label={t.resources.filters}>
      <form className="filters" onSubmit={submit}>
        <TextField
          label={t.resources.query}
          hint={t.resources.queryHint}
          type="search"
          value={draft.q}
          onChange={(e) => {
            const next = { ...draft, q: e.target.value };
            setDraft(next);
            setTyped(next);
          }}
          onBlur={() => setTypingEntry(false)}
        />
        <SelectField
          label={t.resources.template}
          value={draft.templateId}
          onChange={(e) => change({ ...draft, templateId: e.target.value })}
        >
          <option value="">{t.resources.allTemplates}</option>
          {templates.map((tpl) => (
            <option key={tpl.id} value={tpl.id}>
              {tpl.icon} {tpl.name}
            </option>
          ))}
        </SelectField>
        <TagPicker
          label={t.resources.tags}
          hint={t.resources.tagPickerFilterHint}
          value={draft.tags}
          suggestions={tags.data?.tags.map((tag) => tag.name) ?? []}
          onChange={(next) => change({ ...draft, tags: next })}
        />
        <fieldset className="field fieldset radio-row">
          <legend>{t.resources.tagMode}</legend>
          {(['any', 'all'] as const).map((mode) => (
            <label key={mode} className="inline">
              <input
                type="radio"
                name="tagMode"
                value={mode}
                checked={draft.mode === mode}
                onChange={() => change({ ...draft, mode })}
              />
              {mode === 'any' ? t.resources.tagModeAny : t.resources.tagModeAll}
            </label>
          ))}
        </fieldset>
        <div className="form-actions">
          <button type="submit" className="primary">
            {t.resources.applyFilters}
          </button>
          {filtered && (
            <button
              type="button"
              onClick={() => {
                setDraft(NO_FILTER);
                setTypingEntry(false);
                apply(NO_FILTER, { replace: false, done: true });
              }}
            >
              {t.resources.clearFilters}
            </button>
          )}
        </div>
      </form>
    </search>
  );
}

// The filter form of the resource list: text, template, tags and how the tags combine.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import type { FormEvent } from 'react';
import { tagQueries } from '../../api/tags';
import type { Template } from '../../api/templates';
import { SelectField, TextField } from '../../components/Field';
import { TagPicker } from '../../components/TagPicker';
import { t } from '../../i18n';
import { activeFilters, NO_FILTER, type ListState } from './listParams';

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
  onApply(next: ListState): void;
}) {
  const [draft, setDraft] = useState(state);
  const tags = useQuery(tagQueries.list());
  const submit = (e: FormEvent) => {
    e.preventDefault();
    // Still the sidebar link's view while its template and tags are kept.
    const same =
      draft.templateId === state.templateId &&
      draft.mode === state.mode &&
      draft.tags.join('\n') === state.tags.join('\n');
    onApply({ ...draft, page: 1, nav: same ? state.nav : '' });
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
          onChange={(e) => setDraft({ ...draft, q: e.target.value })}
        />
        <SelectField
          label={t.resources.template}
          value={draft.templateId}
          onChange={(e) => setDraft({ ...draft, templateId: e.target.value })}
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
          onChange={(next) => setDraft({ ...draft, tags: next })}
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
                onChange={() => setDraft({ ...draft, mode })}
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
            <button type="button" onClick={() => onApply(NO_FILTER)}>
              {t.resources.clearFilters}
            </button>
          )}
        </div>
      </form>
    </search>
  );
}

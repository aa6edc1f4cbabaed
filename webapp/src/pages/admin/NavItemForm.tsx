// The form that adds a sidebar group or link, or changes one.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { formErrors } from '../../api/errors';
import { useSaveNavItem, type NavItem, type NavItemRequest, type NavKind, type NavList } from '../../api/navItems';
import { tagQueries } from '../../api/tags';
import type { Template } from '../../api/templates';
import { ErrorNote } from '../../components/ErrorNote';
import { Checkbox, FieldsetFrame, SelectField, TextField } from '../../components/Field';
import { useFormErrors } from '../../forms/useFormErrors';
import { t } from '../../i18n';

interface Draft {
  kind: NavKind;
  label: string;
  templateId: string;
  defaultTemplateId: string;
  tagIds: string[];
  tagMode: 'any' | 'all';
  color: string;
  sortOrder: string;
  groupIds: string[];
}

function draftOf(list: NavList, item?: NavItem): Draft {
  return {
    kind: item?.kind ?? 'link',
    label: item?.label ?? '',
    templateId: item?.templateId ?? '',
    defaultTemplateId: item?.defaultTemplateId ?? '',
    tagIds: item ? list.tagAssignments.filter((a) => a.navItemId === item.id).map((a) => a.tagId) : [],
    tagMode: item?.tagMode ?? 'any',
    color: item?.color ?? '',
    sortOrder: String(item?.sortOrder ?? 0),
    groupIds: item ? list.memberships.filter((m) => m.navItemId === item.id).map((m) => m.groupId) : [],
  };
}

export function requestOf(d: Draft): NavItemRequest {
  const link = d.kind === 'link';
  const n = Number.parseInt(d.sortOrder, 10);
  return {
    kind: d.kind,
    label: d.label.trim(),
    templateId: link && d.templateId ? d.templateId : null,
    defaultTemplateId: link && d.defaultTemplateId ? d.defaultTemplateId : null,
    tagIds: link ? d.tagIds : [],
    tagMode: d.tagMode,
    color: d.color ? d.color : null,
    sortOrder: Number.isFinite(n) ? n : 0,
    groupIds: link ? d.groupIds : [],
  };
}

const toggle = (list: string[], id: string, on: boolean) =>
  on ? [...list.filter((x) => x !== id), id] : list.filter((x) => x !== id);

function TemplateSelect({
  label,
  hint,
  value,
  templates,
  onChange,
}: {
  label: string;
  hint?: string;
  value: string;
  templates: Template[];
  onChange(v: string): void;
}) {
  return (
    <SelectField label={label} hint={hint} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{t.navigation.noTemplate}</option>
      {templates.map((tpl) => (
        <option key={tpl.id} value={tpl.id}>
          {tpl.icon} {tpl.name}
        </option>
      ))}
    </SelectField>
  );
}

export function NavItemForm({
  list,
  item,
  templates,
  onDone,
  onCancel,
}: {
  list: NavList;
  item?: NavItem;
  templates: Template[];
  onDone(text: string): void;
  onCancel(): void;
}) {
  const tags = useQuery(tagQueries.list());
  const [draft, setDraft] = useState(() => draftOf(list, item));
  const { errors, setErrors, clear, formRef } = useFormErrors();
  const groups = list.items.filter((i) => i.kind === 'group');
  const save = useSaveNavItem(item, {
    onSuccess: (saved) => {
      setErrors({ fields: {} });
      if (!item) setDraft(draftOf(list));
      onDone(item ? t.navigation.saved(saved.label) : t.navigation.created(saved.label));
    },
    onError: (err) => setErrors(formErrors(err, [{ status: 400, message: 'label is required', field: 'label' }])),
  });
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));
  const isLink = draft.kind === 'link';
  return (
    <form
      ref={formRef}
      noValidate
      className="form-grid nav-form"
      aria-label={item ? t.navigation.editTitle(item.label) : t.navigation.createTitle}
      onSubmit={(e) => {
        e.preventDefault();
        if (draft.label.trim() === '') setErrors({ fields: { label: t.validation.required(t.navigation.label) } });
        else save.mutate(requestOf(draft));
      }}
    >
      <ErrorNote problem={errors.general} />
      {!item && (
        <FieldsetFrame label={t.navigation.kind} className="radio-row">
          {() =>
            (['link', 'group'] as const).map((k) => (
              <label key={k} className="inline">
                <input type="radio" name="nav-kind" checked={draft.kind === k} onChange={() => set({ kind: k })} />
                {k === 'link' ? t.navigation.kindLink : t.navigation.kindGroup}
              </label>
            ))
          }
        </FieldsetFrame>
      )}
      <TextField
        label={t.navigation.label}
        required
        value={draft.label}
        error={errors.fields.label}
        onChange={(e) => {
          set({ label: e.target.value });
          clear('label');
        }}
      />
      <div className="field">
        <label htmlFor="nav-color">{t.navigation.color}</label>
        <div className="inline-input">
          <input
            id="nav-color"
            type="color"
            value={/^#[0-9a-f]{6}$/i.test(draft.color) ? draft.color : '#6b7280'}
            onChange={(e) => set({ color: e.target.value })}
          />
          <span className="small muted">{draft.color || t.navigation.noColor}</span>
          {draft.color && (
            <button type="button" className="small-button" onClick={() => set({ color: '' })}>
              {t.navigation.clearColor}
            </button>
          )}
        </div>
      </div>
      {isLink && (
        <>
          <TemplateSelect
            label={t.navigation.templateFilter}
            value={draft.templateId}
            templates={templates}
            onChange={(v) => set({ templateId: v })}
          />
          <TemplateSelect
            label={t.navigation.defaultTemplate}
            hint={t.navigation.defaultTemplateHint}
            value={draft.defaultTemplateId}
            templates={templates}
            onChange={(v) => set({ defaultTemplateId: v })}
          />
          <FieldsetFrame label={t.navigation.tags} hint={t.navigation.tagsHint} className="checkbox-grid">
            {() =>
              (tags.data?.tags ?? []).length === 0 ? (
                <p className="muted small">{t.navigation.noTags}</p>
              ) : (
                (tags.data?.tags ?? []).map((tag) => (
                  <Checkbox
                    key={tag.id}
                    checked={draft.tagIds.includes(tag.id)}
                    onChange={(e) => set({ tagIds: toggle(draft.tagIds, tag.id, e.target.checked) })}
                  >
                    {tag.name}
                  </Checkbox>
                ))
              )
            }
          </FieldsetFrame>
          <FieldsetFrame label={t.resources.tagMode} className="radio-row">
            {() =>
              (['any', 'all'] as const).map((m) => (
                <label key={m} className="inline">
                  <input
                    type="radio"
                    name="nav-tag-mode"
                    checked={draft.tagMode === m}
                    onChange={() => set({ tagMode: m })}
                  />
                  {m === 'any' ? t.resources.tagModeAny : t.resources.tagModeAll}
                </label>
              ))
            }
          </FieldsetFrame>
          <FieldsetFrame label={t.navigation.groups} hint={t.navigation.groupsHint} className="checkbox-grid">
            {() =>
              groups.length === 0 ? (
                <p className="muted small">{t.navigation.noGroups}</p>
              ) : (
                groups.map((g) => (
                  <Checkbox
                    key={g.id}
                    checked={draft.groupIds.includes(g.id)}
                    onChange={(e) => set({ groupIds: toggle(draft.groupIds, g.id, e.target.checked) })}
                  >
                    {g.label}
                  </Checkbox>
                ))
              )
            }
          </FieldsetFrame>
        </>
      )}
      <TextField
        label={t.navigation.sortOrder}
        hint={t.navigation.sortOrderHint}
        inputMode="numeric"
        value={draft.sortOrder}
        onChange={(e) => set({ sortOrder: e.target.value })}
      />
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {item ? t.common.save : t.navigation.create}
        </button>
        {item && (
          <button type="button" onClick={onCancel}>
            {t.common.cancel}
          </button>
        )}
      </div>
    </form>
  );
}

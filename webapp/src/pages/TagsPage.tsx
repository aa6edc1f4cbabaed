import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { Link } from 'react-router';
import { tagQueries, useDeleteTag, useSaveTag, type Tag, type TagList } from '../api/tags';
import { tagFormErrors } from '../catalog/nodeErrors';
import { buildTagTree, parentsOf, selfAndDescendants, type TagNode } from '../catalog/tagTree';
import { ErrorNote, StatusNote } from '../components/ErrorNote';
import { Checkbox, FieldsetFrame, TextAreaField, TextField } from '../components/Field';
import { Page } from '../components/Page';
import { QueryStatus } from '../components/QueryStatus';
import { useConfirmedRemoval } from '../components/useConfirmedRemoval';
import { useFormErrors } from '../forms/useFormErrors';
import { t } from '../i18n';

const DEFAULT_COLOR = '#6b7280';

// <input type="color"> takes only #rrggbb; other CSS colours the node may hold are kept as
// they are unless the person picks a new one.
function colorInputValue(color: string): string {
  return /^#[0-9a-f]{6}$/i.test(color) ? color.toLowerCase() : DEFAULT_COLOR;
}

interface TagDraft {
  name: string;
  description: string;
  color: string;
  parentIds: string[];
}

function TagForm({
  list,
  tag,
  onDone,
  onCancel,
}: {
  list: TagList;
  tag?: Tag;
  onDone(message: string): void;
  onCancel?: () => void;
}) {
  const initial: TagDraft = {
    name: tag?.name ?? '',
    description: tag?.description ?? '',
    color: tag?.color ?? DEFAULT_COLOR,
    parentIds: tag ? (parentsOf(list).get(tag.id) ?? []) : [],
  };
  const [draft, setDraft] = useState(initial);
  const { errors, setErrors, clear, formRef } = useFormErrors();

  const excluded = tag ? selfAndDescendants(list, tag.id) : new Set<string>();
  const choices = list.tags.filter((c) => !excluded.has(c.id));

  const save = useSaveTag(tag, {
    onSuccess: (saved) => {
      if (!tag) setDraft(initial);
      setErrors({ fields: {} });
      onDone(tag ? t.tags.saved(saved.name) : t.tags.created(saved.name));
    },
    onError: (err) => setErrors(tagFormErrors(err)),
  });

  const set = (patch: Partial<TagDraft>, field?: string) => {
    setDraft((d) => ({ ...d, ...patch }));
    if (field) clear(field);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (save.isPending) return;
    if (draft.name.trim() === '') {
      setErrors({ fields: { name: t.validation.required(t.tags.name) } });
      return;
    }
    save.mutate({ ...draft, parentIds: draft.parentIds.filter((id) => !excluded.has(id)) });
  };

  return (
    <form ref={formRef} onSubmit={submit} noValidate className="tag-form">
      <ErrorNote problem={errors.general} />
      <TextField
        label={t.tags.name}
        required
        autoComplete="off"
        value={draft.name}
        error={errors.fields.name}
        onChange={(e) => set({ name: e.target.value }, 'name')}
      />
      <TextAreaField
        label={t.tags.description}
        rows={2}
        value={draft.description}
        onChange={(e) => set({ description: e.target.value })}
      />
      <TextField
        label={t.tags.color}
        type="color"
        className="color-input"
        value={colorInputValue(draft.color)}
        onChange={(e) => set({ color: e.target.value })}
      />
      <FieldsetFrame
        label={t.tags.parents}
        hint={t.tags.parentsHint}
        error={errors.fields.parents}
        className="checkbox-list"
      >
        {({ invalid }) =>
          choices.length === 0 ? (
            <p className="muted small">{t.tags.noParentsAvailable}</p>
          ) : (
            <ul>
              {choices.map((c, i) => (
                <li key={c.id}>
                  <Checkbox
                    checked={draft.parentIds.includes(c.id)}
                    aria-invalid={i === 0 ? invalid : undefined}
                    onChange={(e) =>
                      set(
                        {
                          parentIds: e.target.checked
                            ? [...draft.parentIds, c.id]
                            : draft.parentIds.filter((p) => p !== c.id),
                        },
                        'parents',
                      )
                    }
                  >
                    <span className="swatch" style={{ background: c.color }} aria-hidden="true" />
                    {c.name}
                  </Checkbox>
                </li>
              ))}
            </ul>
          )
        }
      </FieldsetFrame>
      <div className="form-actions">
        <button type="submit" className="primary" disabled={save.isPending}>
          {save.isPending ? t.common.saving : tag ? t.common.save : t.tags.create}
        </button>
        {onCancel && (
          <button type="button" onClick={onCancel}>
            {t.common.cancel}
          </button>
        )}
      </div>
    </form>
  );
}

function TagItem({
  node,
  path,
  list,
  editing,
  onEdit,
  onDelete,
  onDone,
}: {
  node: TagNode;
  // The ids from the root down to this tag: a tag under several parents is listed under each,
  // and only the copy that was asked opens its form.
  path: string;
  list: TagList;
  editing: string | null;
  onEdit(path: string | null): void;
  onDelete(tag: Tag): void;
  onDone(message: string): void;
}) {
  const { tag } = node;
  const isOpen = editing === path;
  const editButton = useRef<HTMLButtonElement>(null);
  const close = () => {
    onEdit(null);
    requestAnimationFrame(() => editButton.current?.focus());
  };
  return (
    <li>
      <div className="tag-row">
        <span className="swatch" style={{ background: tag.color }} aria-hidden="true" />
        <span className="tag-name">{tag.name}</span>
        <Link
          to={`/resources?tag=${encodeURIComponent(tag.name)}`}
          className="tag-count"
          aria-label={`${t.tags.showResources(tag.name)}（${t.tags.count(tag.resourceCount)}）`}
        >
          {t.tags.count(tag.resourceCount)}
        </Link>
        {node.otherParents.length > 0 && (
          <span className="muted small">{t.tags.alsoUnder(node.otherParents.join('、'))}</span>
        )}
        <span className="tag-actions">
          <button
            type="button"
            ref={editButton}
            className="small-button"
            aria-expanded={isOpen}
            aria-label={t.tags.editNamed(tag.name)}
            onClick={() => onEdit(isOpen ? null : path)}
          >
            {t.common.edit}
          </button>
          <button
            type="button"
            className="small-button danger"
            aria-label={t.tags.deleteNamed(tag.name)}
            onClick={() => onDelete(tag)}
          >
            {t.common.delete}
          </button>
        </span>
      </div>
      {tag.description && <p className="muted small tag-desc">{tag.description}</p>}
      {isOpen && (
        <section className="tag-edit" aria-label={t.tags.editTitle(tag.name)}>
          <TagForm
            list={list}
            tag={tag}
            onDone={(m) => {
              close();
              onDone(m);
            }}
            onCancel={close}
          />
        </section>
      )}
      {node.children.length > 0 && (
        <ul className="tag-tree">
          {node.children.map((c) => (
            <TagItem
              key={c.tag.id}
              node={c}
              path={`${path}/${c.tag.id}`}
              list={list}
              editing={editing}
              onEdit={onEdit}
              onDelete={onDelete}
              onDone={onDone}
            />
          ))}
        </ul>
      )}
    </li>
  );
}

export function TagsPage() {
  const tags = useQuery(tagQueries.list());
  const [editing, setEditing] = useState<string | null>(null);
  const removal = useConfirmedRemoval<Tag>({
    removal: useDeleteTag(),
    removed: (tag) => t.tags.deleted(tag.name),
    title: t.tags.confirmDeleteTitle,
    message: (tag) => t.tags.confirmDelete(tag.name),
  });
  const done = removal.report;

  return (
    <Page title={t.tags.title}>
      <StatusNote text={removal.status} />
      <ErrorNote problem={removal.problem} />
      <section aria-labelledby="tags-tree">
        <h2 id="tags-tree">{t.tags.treeTitle}</h2>
        <QueryStatus query={tags} />
        {tags.isSuccess && tags.data.tags.length === 0 && <p className="muted">{t.tags.empty}</p>}
        {tags.isSuccess && tags.data.tags.length > 0 && (
          <ul className="tag-tree root">
            {buildTagTree(tags.data).map((node) => (
              <TagItem
                key={node.tag.id}
                node={node}
                path={node.tag.id}
                list={tags.data}
                editing={editing}
                onEdit={setEditing}
                onDelete={removal.ask}
                onDone={done}
              />
            ))}
          </ul>
        )}
      </section>
      {tags.isSuccess && (
        <section aria-labelledby="tags-create">
          <h2 id="tags-create">{t.tags.createTitle}</h2>
          <TagForm list={tags.data} onDone={done} />
        </section>
      )}
      {removal.dialog}
    </Page>
  );
}

// One control per field type of a template, for the resource form.
import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import type { ReactNode, TextareaHTMLAttributes } from 'react';
import { resourceQueries } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { safeHref } from '../../catalog/links';
import { editorFor, type FieldValue } from '../../catalog/typeData';
import { FieldFrame, FieldsetFrame, SelectField, TextAreaField, TextField } from '../../components/Field';
import { CodeView } from '../../components/CodeView';
import { MarkdownView } from '../../components/MarkdownView';
import { t } from '../../i18n';
import { PasswordFieldControl } from './PasswordFieldControl';

interface Props {
  field: TemplateField;
  value: FieldValue | undefined;
  // The node holds a value for this secret.
  storedSecret: boolean;
  original: unknown;
  error?: string;
  // The resource being edited, which a reference should not offer.
  selfId?: string;
  onChange(value: FieldValue): void;
}

// Enough for a picker; a longer catalogue is better served by search, which comes later.
const REFERENCE_CHOICES = 200;

function ReferencePicker({ field, value, error, selfId, onChange }: Props) {
  const filter = { templateId: field.referenceTemplateId, limit: REFERENCE_CHOICES };
  const choices = useQuery(resourceQueries.list(filter));
  const current = typeof value === 'string' ? value : '';
  const options = (choices.data ?? []).filter((r) => r.id !== selfId);
  const known = current === '' || options.some((r) => r.id === current);
  return (
    <SelectField
      label={field.label}
      required={field.required}
      error={error}
      hint={choices.isPending ? t.resources.referenceLoading : undefined}
      value={current}
      onChange={(e) => onChange(e.target.value)}
    >
      <option value="">{t.resources.selectNone}</option>
      {!known && <option value={current}>{t.resources.referenceUnknown(current)}</option>}
      {options.map((r) => (
        <option key={r.id} value={r.id}>
          {r.title}
        </option>
      ))}
    </SelectField>
  );
}

function StringListEditor({ field, value, error, onChange }: Props) {
  const items = Array.isArray(value) ? value : [];
  const list = useRef<HTMLOListElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const focusItem = (i: number, part: 'input' | 'button' = 'input') =>
    requestAnimationFrame(() => {
      const row = list.current?.children[i];
      const target = part === 'input' ? row?.querySelector('input') : row?.querySelector('button');
      (target ?? addButton.current)?.focus();
    });
  const set = (next: string[]) => onChange(next);
  const move = (i: number, to: number) => {
    const next = [...items];
    const [item] = next.splice(i, 1);
    next.splice(to, 0, item ?? '');
    set(next);
    focusItem(to);
  };
  return (
    <FieldsetFrame label={field.label} required={field.required} error={error}>
      {({ describedBy, invalid }) => (
        <>
          {items.length === 0 && <p className="muted small">{t.resources.listEmpty}</p>}
          <ol className="string-list" ref={list}>
            {items.map((item, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: a row is a position (its controls are named by number and focus is moved to a number); the texts can repeat
              <li key={i}>
                <input
                  value={item}
                  aria-label={t.resources.listItem(field.label, i + 1)}
                  aria-invalid={i === 0 ? invalid : undefined}
                  aria-describedby={i === 0 ? describedBy : undefined}
                  onChange={(e) => set(items.map((s, j) => (j === i ? e.target.value : s)))}
                />
                <button
                  type="button"
                  className="icon"
                  aria-label={t.resources.listMoveUp(i + 1)}
                  disabled={i === 0}
                  onClick={() => move(i, i - 1)}
                >
                  ↑
                </button>
                <button
                  type="button"
                  className="icon"
                  aria-label={t.resources.listMoveDown(i + 1)}
                  disabled={i === items.length - 1}
                  onClick={() => move(i, i + 1)}
                >
                  ↓
                </button>
                <button
                  type="button"
                  className="icon danger"
                  aria-label={t.resources.listRemove(i + 1)}
                  onClick={() => {
                    set(items.filter((_, j) => j !== i));
                    focusItem(Math.min(i, items.length - 2));
                  }}
                >
                  ×
                </button>
              </li>
            ))}
          </ol>
          <button
            type="button"
            ref={addButton}
            data-invalid={items.length === 0 ? invalid : undefined}
            onClick={() => {
              set([...items, '']);
              focusItem(items.length);
            }}
          >
            {t.resources.listAdd}
          </button>
        </>
      )}
    </FieldsetFrame>
  );
}

// A text area with a button that shows the text as it will be read (Markdown, coloured code).
function PreviewedText({
  field,
  value,
  error,
  onChange,
  area,
  previewLabel,
  preview,
}: Props & {
  area: TextareaHTMLAttributes<HTMLTextAreaElement>;
  previewLabel: string;
  preview(text: string, label: string): ReactNode;
}) {
  const [shown, setShown] = useState(false);
  const text = typeof value === 'string' ? value : '';
  return (
    <TextAreaField
      {...area}
      label={field.label}
      required={field.required}
      error={error}
      value={text}
      onChange={(e) => onChange(e.target.value)}
      after={
        <div className="markdown-preview">
          <button type="button" aria-pressed={shown} onClick={() => setShown((p) => !p)}>
            {previewLabel}
          </button>
          {shown && preview(text, t.resources.markdownPreviewOf(field.label))}
        </div>
      }
    />
  );
}

function SecretInput({ field, value, error, storedSecret, onChange }: Props) {
  const [shown, setShown] = useState(false);
  return (
    <TextField
      label={field.label}
      // A stored secret satisfies the rule; the mark would say otherwise.
      required={field.required && !storedSecret}
      error={error}
      hint={storedSecret ? t.resources.secretStoredHint : t.resources.secretNewHint}
      type={shown ? 'text' : 'password'}
      autoComplete="new-password"
      spellCheck={false}
      placeholder={storedSecret ? '••••••••' : undefined}
      value={typeof value === 'string' ? value : ''}
      onChange={(e) => onChange(e.target.value)}
      after={
        // Shows what is typed here; the stored secret is revealed on the resource's page.
        <button
          type="button"
          className="quiet small-button below-control"
          aria-pressed={shown}
          aria-label={t.resources.showTypedNamed(field.label)}
          onClick={() => setShown((s) => !s)}
        >
          {t.resources.showTyped}
        </button>
      }
    />
  );
}

export function FieldControl(props: Props) {
  const { field, value, error, onChange } = props;
  const text = typeof value === 'string' ? value : '';
  const common = {
    label: field.label,
    required: field.required,
    error,
    value: text,
  };
  switch (editorFor(field.fieldType)) {
    case 'text':
      return <TextField {...common} onChange={(e) => onChange(e.target.value)} />;
    case 'number':
      return <TextField {...common} inputMode="decimal" onChange={(e) => onChange(e.target.value)} />;
    case 'url': {
      const href = safeHref(text);
      return (
        <TextField
          {...common}
          type="url"
          inputMode="url"
          autoCapitalize="none"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          after={
            href && (
              <a className="small" href={href} target="_blank" rel="noopener noreferrer">
                {t.resources.openLink}
              </a>
            )
          }
        />
      );
    }
    case 'textarea':
      return <TextAreaField {...common} rows={4} onChange={(e) => onChange(e.target.value)} />;
    case 'code':
      return (
        <PreviewedText
          {...props}
          area={{ className: 'code', rows: 8, spellCheck: false, autoCapitalize: 'none', autoCorrect: 'off' }}
          previewLabel={t.resources.codePreview}
          preview={(source, label) => <CodeView source={source} label={label} />}
        />
      );
    case 'markdown':
      return (
        <PreviewedText
          {...props}
          area={{ className: 'markdown-source', rows: 10 }}
          previewLabel={t.resources.markdownPreview}
          preview={(source, label) => <MarkdownView source={source} label={label} />}
        />
      );
    case 'select': {
      const options = field.options ?? [];
      return (
        <SelectField {...common} onChange={(e) => onChange(e.target.value)}>
          <option value="">{t.resources.selectNone}</option>
          {text !== '' && !options.includes(text) && <option value={text}>{t.resources.selectUnknown(text)}</option>}
          {options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </SelectField>
      );
    }
    case 'stringlist':
      return <StringListEditor {...props} />;
    case 'secret':
      return <SecretInput {...props} />;
    case 'reference':
      return <ReferencePicker {...props} />;
    case 'password':
      return (
        <PasswordFieldControl
          field={field}
          value={text}
          original={props.original}
          error={error}
          selfId={props.selfId}
          onChange={onChange}
        />
      );
    case 'attachment':
      // The form gives these their own control (FileFieldControl).
      return null;
    case 'unknown':
      return (
        <FieldFrame label={field.label}>
          {(control) => (
            <output {...control} className="unknown-value">
              {props.original === undefined ? t.resources.noValue : JSON.stringify(props.original)}
            </output>
          )}
        </FieldFrame>
      );
  }
}

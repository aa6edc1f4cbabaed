// How each field type's value reads on a resource's page.
import { useMutation, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router';
import { downloadUrl, hasImageVariants, type Attachment } from '../../api/attachments';
import { describeError } from '../../api/errors';
import { resourceQueries, revealSecret, type SecretAnswer } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { safeHref } from '../../catalog/links';
import { editorFor, isEmptyValue } from '../../catalog/typeData';
import { ErrorNote } from '../../components/ErrorNote';
import { keyringProblem, useKeyring } from '../../keyring/KeyringProvider';
import { Thumbnail } from '../../components/Attachments';
import { CodeView } from '../../components/CodeView';
import { MarkdownView } from '../../components/MarkdownView';
import { t } from '../../i18n';
import { formatBytes } from '../../lib/text';
import { PasswordValue } from './PasswordValue';

function asText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

function ReferenceValue({ id }: { id: string }) {
  const target = useQuery(resourceQueries.detail(id));
  return <Link to={`/resources/${encodeURIComponent(id)}`}>{target.data?.title ?? id}</Link>;
}

// A secret that another machine sealed, opened here with the account key from the keyring.
function LockedSecret({ ciphertext }: { ciphertext: string }) {
  const { status, keyring } = useKeyring();
  if (status !== 'unlocked') {
    return (
      <p className="note note-warn">
        {t.resources.secretLocked} <Link to="/passwords">{t.passwords.unlockToReveal}</Link>
      </p>
    );
  }
  let opened: string;
  try {
    opened = keyring.openLockedSecret(ciphertext);
  } catch (err) {
    return <ErrorNote problem={keyringProblem(err)} />;
  }
  return <code className="revealed">{opened === '' ? t.resources.secretEmpty : opened}</code>;
}

// The node reveals one secret per resource: its template's first secret field.
function SecretValue({
  resourceId,
  field,
  stored,
  revealable,
}: {
  resourceId: string;
  field: TemplateField;
  stored: boolean;
  revealable: boolean;
}) {
  const [answer, setAnswer] = useState<SecretAnswer | undefined>(undefined);
  const reveal = useMutation({
    mutationFn: () => revealSecret(resourceId),
    onSuccess: setAnswer,
  });
  if (!stored) return <span className="muted">{t.resources.noValue}</span>;
  const shown = answer && 'secret' in answer ? answer.secret : undefined;
  return (
    <div className="secret-value">
      <div className="secret-line">
        {shown === undefined ? (
          <span>••••••••</span>
        ) : (
          <code className="revealed">{shown === '' ? t.resources.secretEmpty : shown}</code>
        )}
        {revealable &&
          (answer ? (
            <button
              type="button"
              className="small-button"
              onClick={() => {
                setAnswer(undefined);
                reveal.reset();
              }}
            >
              {t.resources.hideNamed(field.label)}
            </button>
          ) : (
            <button type="button" className="small-button" disabled={reveal.isPending} onClick={() => reveal.mutate()}>
              {reveal.isPending ? t.resources.revealing : t.resources.revealNamed(field.label)}
            </button>
          ))}
      </div>
      {answer && 'locked' in answer && <LockedSecret ciphertext={answer.ciphertext} />}
      {!revealable && <p className="hint">{t.resources.secretNotRevealable}</p>}
      {reveal.isError && <ErrorNote problem={describeError(reveal.error)} />}
    </div>
  );
}

// The file bound to a file, image or video field.
export function FileValue({ field, file }: { field: TemplateField; file: Attachment | undefined }) {
  if (!file) return <span className="muted">{t.files.none}</span>;
  const link = (
    <a href={downloadUrl(file)} download={file.originalName} className="break">
      {file.originalName}
    </a>
  );
  return (
    <div className="file-value">
      {field.fieldType === 'image' && hasImageVariants(file.originalName) && <Thumbnail file={file} width={240} />}
      {field.fieldType === 'video' && (
        // biome-ignore lint/a11y/useMediaCaption: an uploaded file as it is; the catalogue has no captions to offer with it
        <video className="video" controls preload="metadata" src={downloadUrl(file)} />
      )}
      <p className="small">
        {link} <span className="muted">{formatBytes(file.sizeBytes)}</span>
      </p>
    </div>
  );
}

export function FieldValue({
  resourceId,
  field,
  value,
  firstSecretKey,
  files,
}: {
  resourceId: string;
  field: TemplateField;
  value: unknown;
  firstSecretKey: string | undefined;
  // The resource's attachments, for file, image and video fields.
  files?: Attachment[];
}) {
  const editor = editorFor(field.fieldType);
  if (editor === 'secret') {
    return (
      <SecretValue
        resourceId={resourceId}
        field={field}
        stored={typeof value === 'string' && value !== ''}
        revealable={field.key === firstSecretKey}
      />
    );
  }
  if (editor === 'password') return <PasswordValue resourceId={resourceId} field={field} value={value} />;
  if (editor === 'attachment') {
    return <FileValue field={field} file={files?.find((a) => a.fieldKey === field.key)} />;
  }
  const empty = Array.isArray(value) ? value.length === 0 : isEmptyValue(value);
  if (empty) return <span className="muted">{t.resources.noValue}</span>;

  switch (editor) {
    case 'url': {
      const text = asText(value);
      const href = safeHref(text);
      return href ? (
        <a href={href} target="_blank" rel="noopener noreferrer" className="break">
          {text}
        </a>
      ) : (
        <span className="break" title={t.resources.unsafeLink}>
          {text}
        </span>
      );
    }
    case 'markdown':
      return <MarkdownView source={asText(value)} />;
    case 'code':
      return <CodeView source={asText(value)} />;
    case 'textarea':
      return <div className="prewrap">{asText(value)}</div>;
    case 'stringlist':
      return Array.isArray(value) ? (
        <ul className="plain-list">
          {value.map((item, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: plain text that can repeat, shown and never reordered
            <li key={i}>{asText(item)}</li>
          ))}
        </ul>
      ) : (
        <span>{asText(value)}</span>
      );
    case 'reference':
      return typeof value === 'string' ? <ReferenceValue id={value} /> : <span>{asText(value)}</span>;
    default:
      return <span className="break">{asText(value)}</span>;
  }
}

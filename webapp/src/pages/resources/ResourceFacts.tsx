// What a resource's page lists of it: the template's fields, description, tags and times.
import { Link } from 'react-router';
import type { Attachment } from '../../api/attachments';
import type { Resource } from '../../api/resources';
import type { TemplateField } from '../../api/templates';
import { editorFor } from '../../catalog/typeData';
import { t } from '../../i18n';
import { formatTime } from '../../lib/text';
import { FieldValue } from './FieldValue';

export function ResourceFacts({
  resource: r,
  fields,
  files,
}: {
  resource: Resource;
  // In the template's order.
  fields: TemplateField[];
  files: Attachment[] | undefined;
}) {
  const firstSecretKey = fields.find((f) => editorFor(f.fieldType) === 'secret')?.key;
  const data = r.typeData ?? {};
  return (
    <dl className="field-list">
      {fields.map((f) => (
        <div key={f.key} className="field-row">
          <dt>{f.label}</dt>
          <dd>
            <FieldValue resourceId={r.id} field={f} value={data[f.key]} firstSecretKey={firstSecretKey} files={files} />
          </dd>
        </div>
      ))}
      {r.description !== '' && (
        <div className="field-row">
          <dt>{t.resources.description}</dt>
          <dd className="prewrap">{r.description}</dd>
        </div>
      )}
      <div className="field-row">
        <dt>{t.resources.tags}</dt>
        <dd>
          {r.tags.length === 0 ? (
            <span className="muted">{t.resources.noValue}</span>
          ) : (
            <ul className="chips">
              {r.tags.map((name) => (
                <li key={name} className="chip">
                  <Link to={`/resources?tag=${encodeURIComponent(name)}`}>{name}</Link>
                </li>
              ))}
            </ul>
          )}
        </dd>
      </div>
      <div className="field-row">
        <dt>{t.resources.createdAt}</dt>
        <dd>
          <time dateTime={r.createdAt}>{formatTime(r.createdAt)}</time>
        </dd>
      </div>
      <div className="field-row">
        <dt>{t.resources.updatedAt}</dt>
        <dd>
          <time dateTime={r.updatedAt}>{formatTime(r.updatedAt)}</time>
        </dd>
      </div>
    </dl>
  );
}

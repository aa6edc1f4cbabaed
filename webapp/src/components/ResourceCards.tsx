import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { Link } from 'react-router';
import type { Resource } from '../api/resources';
import { templateQueries } from '../api/templates';
import { t } from '../i18n';
import { formatTime } from '../lib/text';

function TagChips({ tags }: { tags: string[] }) {
  if (tags.length === 0) return null;
  return (
    <ul className="chips small">
      {tags.map((name) => (
        <li key={name} className="chip">
          {name}
        </li>
      ))}
    </ul>
  );
}

// Resources as a list of cards: icon, title, template, update time and tags; `actions` adds
// buttons to each.
export function ResourceCards({ resources, actions }: { resources: Resource[]; actions?: (r: Resource) => ReactNode }) {
  const templates = useQuery(templateQueries.list());
  const byId = new Map((templates.data ?? []).map((tpl) => [tpl.id, tpl]));
  return (
    <ul className="resource-list">
      {resources.map((r) => {
        const tpl = byId.get(r.templateId);
        return (
          <li key={r.id} className="resource-card">
            <span className="resource-icon" aria-hidden="true">
              {tpl?.icon ?? '📄'}
            </span>
            <div className="resource-main">
              <Link to={`/resources/${encodeURIComponent(r.id)}`} className="resource-title">
                {r.title}
              </Link>
              <p className="resource-meta muted">
                {tpl && <span>{tpl.name}</span>}
                <span>
                  {t.resources.updatedAt} <time dateTime={r.updatedAt}>{formatTime(r.updatedAt)}</time>
                </span>
              </p>
              <TagChips tags={r.tags ?? []} />
            </div>
            {actions && <div className="card-actions">{actions(r)}</div>}
          </li>
        );
      })}
    </ul>
  );
}

import type { ReactNode } from 'react';
import { Link } from 'react-router';
import type { Template } from '../api/templates';
import { t } from '../i18n';

// A template as a card: its resources behind its name, and a new one of it beside (for an
// enabled template). `after` follows the name (a count).
export function TemplateCard({ template: tpl, after }: { template: Template; after?: ReactNode }) {
  return (
    <li className="count-card">
      <Link to={`/resources?template=${encodeURIComponent(tpl.id)}`} className="count-link">
        <span className="template-icon" aria-hidden="true">
          {tpl.icon}
        </span>
        <span className="template-name">{tpl.name}</span>
        {after}
      </Link>
      {tpl.enabled && (
        <Link to={`/resources/new/${encodeURIComponent(tpl.id)}`} className="small" aria-label={t.home.newOf(tpl.name)}>
          {t.home.newShort}
        </Link>
      )}
    </li>
  );
}

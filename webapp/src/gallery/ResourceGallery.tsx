// Resources of a template with an image field as a grid of pictures (its first image field),
// each leading to its resource.
import { Link } from 'react-router';
import type { Resource } from '../api/resources';
import type { Template } from '../api/templates';
import { sortedFields } from '../catalog/typeData';
import { variantSources } from './images';

const CARD = 240;

export function ResourceGallery({ resources, template }: { resources: Resource[]; template: Template }) {
  const field = sortedFields(template).find((f) => f.fieldType === 'image');
  return (
    <ul className="gallery-cards">
      {resources.map((r) => {
        const value = field ? r.typeData?.[field.key] : undefined;
        return (
          <li key={r.id} className="gallery-card">
            <Link to={`/resources/${encodeURIComponent(r.id)}`}>
              {typeof value === 'string' && value !== '' ? (
                <img
                  {...variantSources({ id: value, resourceId: r.id }, CARD)}
                  width={CARD}
                  height={CARD}
                  alt=""
                  loading="lazy"
                />
              ) : (
                <span className="gallery-none" aria-hidden="true">
                  {template.icon}
                </span>
              )}
              <span className="gallery-title resource-title">{r.title}</span>
            </Link>
          </li>
        );
      })}
    </ul>
  );
}

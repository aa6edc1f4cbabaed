// The sidebar's links to the pages of the modules the signed-in user shows.
import { useQuery } from '@tanstack/react-query';
import { NavLink } from 'react-router';
import { moduleQueries } from '../api/modules';
import { moduleLinks } from '../catalog/modules';
import { t } from '../i18n';

export function ModuleLinks({ id }: { id: string }) {
  // A node without modules answers 404: the sidebar then has no module section.
  const state = useQuery({ ...moduleQueries.state(), retry: false });
  const links = state.data ? moduleLinks(state.data) : [];
  if (links.length === 0) return null;
  const headingId = `${id}-modules`;
  return (
    <div>
      <p className="nav-group" id={headingId}>
        {t.shell.modules}
      </p>
      <ul aria-labelledby={headingId}>
        {links.map((m) => (
          <li key={m.id}>
            <NavLink to={`/modules/${encodeURIComponent(m.id)}`}>
              <span aria-hidden="true">{m.icon} </span>
              {m.name}
            </NavLink>
          </li>
        ))}
      </ul>
    </div>
  );
}

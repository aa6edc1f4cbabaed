// One group or link of the navigation page, with its buttons to move, edit and delete it.
import type { NavItem } from '../../api/navItems';
import { t } from '../../i18n';

export function NavRow({
  item,
  detail,
  up,
  down,
  onMove,
  onEdit,
  onDelete,
  busy,
}: {
  item: NavItem;
  detail?: string;
  up?: NavItem;
  down?: NavItem;
  onMove(sibling: NavItem): void;
  onEdit(): void;
  onDelete(): void;
  busy: boolean;
}) {
  return (
    <div className="nav-row">
      <span className="nav-dot" aria-hidden="true" style={item.color ? { background: item.color } : undefined} />
      <span className="nav-row-label">
        {item.label}
        {detail && <span className="muted small"> {detail}</span>}
      </span>
      <span className="row-actions">
        <button
          type="button"
          className="icon"
          aria-label={t.navigation.moveUp(item.label)}
          disabled={!up || busy}
          onClick={() => up && onMove(up)}
        >
          ↑
        </button>
        <button
          type="button"
          className="icon"
          aria-label={t.navigation.moveDown(item.label)}
          disabled={!down || busy}
          onClick={() => down && onMove(down)}
        >
          ↓
        </button>
        <button type="button" className="small-button" aria-label={t.navigation.editNamed(item.label)} onClick={onEdit}>
          {t.common.edit}
        </button>
        <button
          type="button"
          className="small-button danger"
          aria-label={t.navigation.deleteNamed(item.label)}
          onClick={onDelete}
        >
          {t.common.delete}
        </button>
      </span>
    </div>
  );
}

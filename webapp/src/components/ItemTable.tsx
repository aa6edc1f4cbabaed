import type { ReactNode } from 'react';
import { t } from '../i18n';
import { QueryStatus } from './QueryStatus';

export interface Column<T> {
  label: string;
  cell(item: T): ReactNode;
  className?: string;
}

interface Props<T> {
  query: Parameters<typeof QueryStatus>[0]['query'] & { isSuccess: boolean };
  items: T[] | undefined;
  // Shown once the list has come and holds nothing.
  empty: string;
  caption?: string;
  // The first column names the row; on a phone each row becomes a card of labelled lines.
  columns: [Column<T>, ...Column<T>[]];
  rowKey(item: T): string;
  actions(item: T): ReactNode;
  // Shown above the table while it has rows (a button for all of them).
  above?: ReactNode;
}

// A list page's table: loading and failure, the empty note, and one row per item with its
// buttons in the last column.
export function ItemTable<T>({ query, items, empty, caption, columns, rowKey, actions, above }: Props<T>) {
  const [first, ...rest] = columns;
  return (
    <>
      <QueryStatus query={query} />
      {query.isSuccess && (items ?? []).length === 0 && <p className="muted">{empty}</p>}
      {items && items.length > 0 && (
        <>
          {above}
          <table className="table">
            {caption && <caption className="visually-hidden">{caption}</caption>}
            <thead>
              <tr>
                {columns.map((c) => (
                  <th key={c.label} scope="col">
                    {c.label}
                  </th>
                ))}
                <th scope="col">{t.common.actions}</th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={rowKey(item)}>
                  <th scope="row" data-label={first.label} className={first.className}>
                    {first.cell(item)}
                  </th>
                  {rest.map((c) => (
                    <td key={c.label} data-label={c.label} className={c.className}>
                      {c.cell(item)}
                    </td>
                  ))}
                  <td className="actions-cell">
                    <div className="row-actions">{actions(item)}</div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </>
  );
}

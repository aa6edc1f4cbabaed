import { useId, useRef, useState } from 'react';
import { t } from '../../i18n';
import { NARROW, useMediaQuery } from '../../lib/useMediaQuery';

// On a phone the form folds behind a button, so that the list is on the first screen; it folds
// again once applied. On a wider screen it is always open.
export function useFilterFold() {
  const narrow = useMediaQuery(NARROW);
  const [unfolded, setUnfolded] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const id = useId();
  return {
    narrow,
    open: !narrow || unfolded,
    button: (active: number) =>
      narrow && (
        <p className="filters-toggle">
          <button
            ref={toggle}
            type="button"
            aria-expanded={unfolded}
            aria-controls={id}
            onClick={() => setUnfolded((u) => !u)}
          >
            {active > 0 ? t.resources.filtersActive(active) : t.resources.filters}
          </button>
        </p>
      ),
    id,
    applied() {
      if (!narrow) return;
      setUnfolded(false);
      // The form and its button go away: keep the focus where the form can be opened again.
      toggle.current?.focus();
    },
  };
}

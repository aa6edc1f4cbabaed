import { useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';

/** What a page hands to the page it goes to, such as "已创建。" after a save. */
export interface HandedNotes {
  flash?: string;
  warning?: string;
}

// The notes travel in the history entry's state, and the browser keeps that state across a
// reload and when the entry is gone back to. They are shown once: as soon as the page has them,
// its entry is replaced by one without them, and the page keeps showing them until it goes
// elsewhere (another address, or other search parameters).
export function useHandedNotes(): HandedNotes {
  const location = useLocation();
  const navigate = useNavigate();
  const handed = location.state as HandedNotes | null;
  const place = location.pathname + location.search;
  const [held, setHeld] = useState<{ place: string; notes: HandedNotes } | null>(null);
  if (handed && held?.notes !== handed) setHeld({ place, notes: handed });
  const { pathname, search, hash } = location;
  useEffect(() => {
    if (handed) void navigate({ pathname, search, hash }, { replace: true, state: null });
  }, [handed, navigate, pathname, search, hash]);
  if (handed) return handed;
  return held?.place === place ? held.notes : {};
}

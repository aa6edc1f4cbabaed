import { useCallback, useSyncExternalStore } from 'react';

// Phone widths: the same breakpoint as the style sheet's.
export const NARROW = '(max-width: 720px)';

// Whether the media query matches now, following changes (a turned phone, a resized window).
export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (onChange: () => void) => {
      const list = window.matchMedia(query);
      list.addEventListener('change', onChange);
      return () => list.removeEventListener('change', onChange);
    },
    [query],
  );
  return useSyncExternalStore(subscribe, () => window.matchMedia(query).matches);
}

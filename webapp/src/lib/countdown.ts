import { useCallback, useEffect, useRef, useState } from 'react';

// Calls `onTick` with the whole seconds left, at once and then whenever that number changes,
// ending with 0. The count follows a deadline on the clock rather than the number of timer
// callbacks, so a throttled timer (a tab in the background) cannot stretch the wait.
// Returns a function that stops it early.
export function startCountdown(
  seconds: number,
  onTick: (left: number) => void,
  now: () => number = Date.now,
): () => void {
  const deadline = now() + seconds * 1000;
  let last = -1;
  const timer = setInterval(tick, 250);
  function stop() {
    clearInterval(timer);
  }
  function tick() {
    const left = Math.max(0, Math.ceil((deadline - now()) / 1000));
    if (left !== last) {
      last = left;
      onTick(left);
    }
    if (left === 0) stop();
  }
  tick();
  return stop;
}

// The seconds left of the running countdown (0 when none runs) and a function that (re)starts it.
export function useCountdown(): [number, (seconds: number) => void] {
  const [left, setLeft] = useState(0);
  const stopRef = useRef<(() => void) | undefined>(undefined);
  const start = useCallback((seconds: number) => {
    stopRef.current?.();
    stopRef.current = startCountdown(seconds, setLeft);
  }, []);
  useEffect(() => () => stopRef.current?.(), []);
  return [left, start];
}

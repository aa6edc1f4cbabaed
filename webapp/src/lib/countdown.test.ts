import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCountdown } from './countdown';

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('startCountdown', () => {
  it('reports each whole second once, down to zero, then stops', () => {
    const ticks: number[] = [];
    startCountdown(3, (left) => ticks.push(left));
    expect(ticks).toEqual([3]);
    vi.advanceTimersByTime(1000);
    expect(ticks).toEqual([3, 2]);
    vi.advanceTimersByTime(5000);
    expect(ticks).toEqual([3, 2, 1, 0]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('follows the clock when the timer was held back', () => {
    const ticks: number[] = [];
    startCountdown(10, (left) => ticks.push(left));
    // A background tab: the clock moves on while no callback runs.
    vi.setSystemTime(Date.now() + 7500);
    vi.advanceTimersByTime(250);
    expect(ticks).toEqual([10, 3]);
  });

  it('can be stopped early, and a zero wait ends at once', () => {
    const ticks: number[] = [];
    const stop = startCountdown(5, (left) => ticks.push(left));
    stop();
    vi.advanceTimersByTime(10_000);
    expect(ticks).toEqual([5]);

    const zero: number[] = [];
    startCountdown(0, (left) => zero.push(left));
    expect(zero).toEqual([0]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

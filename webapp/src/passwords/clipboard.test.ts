import { describe, expect, it } from 'vitest';
import { CLEAR_CLIPBOARD_AFTER_MS, SecretClipboard, type TextClipboard } from './clipboard';

// A clipboard and a clock under the test's control: `run` fires what is due by `at`.
function fixture(readable = true) {
  let content = 'before';
  const clipboard: TextClipboard = {
    writeText: async (text) => {
      content = text;
    },
    readText: async () => {
      if (!readable) throw new Error('denied');
      return content;
    },
  };
  let timers: { at: number; fn: () => void }[] = [];
  let now = 0;
  const schedule = (fn: () => void, ms: number) => {
    const timer = { at: now + ms, fn };
    timers.push(timer);
    return () => {
      timers = timers.filter((t) => t !== timer);
    };
  };
  const copier = new SecretClipboard(() => clipboard, schedule);
  const run = async (at: number) => {
    now = at;
    const due = timers.filter((t) => t.at <= at);
    timers = timers.filter((t) => t.at > at);
    for (const t of due) t.fn();
    await new Promise((r) => setTimeout(r, 0));
  };
  return {
    copier,
    run,
    content: () => content,
    set: (text: string) => {
      content = text;
    },
  };
}

describe('SecretClipboard', () => {
  it('empties the clipboard once the time is up, counted from the latest copy', async () => {
    const f = fixture();
    await f.copier.copy('first');
    await f.run(10_000);
    await f.copier.copy('second');
    await f.run(CLEAR_CLIPBOARD_AFTER_MS);
    expect(f.content()).toBe('second');
    await f.run(10_000 + CLEAR_CLIPBOARD_AFTER_MS);
    expect(f.content()).toBe('');
  });

  it('leaves what the user copied since, but empties a clipboard it cannot read', async () => {
    const kept = fixture();
    await kept.copier.copy('secret');
    kept.set('something else');
    await kept.run(CLEAR_CLIPBOARD_AFTER_MS);
    expect(kept.content()).toBe('something else');

    const unreadable = fixture(false);
    await unreadable.copier.copy('secret');
    await unreadable.run(CLEAR_CLIPBOARD_AFTER_MS);
    expect(unreadable.content()).toBe('');
  });

  it('refuses to copy where there is no clipboard', async () => {
    const none = new SecretClipboard(() => undefined);
    expect(none.available).toBe(false);
    await expect(none.copy('x')).rejects.toThrow();
  });
});

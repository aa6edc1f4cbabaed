// Copies a secret to the system clipboard and empties the clipboard again a while later, unless
// something else was copied meanwhile. The clipboard exists only in secure contexts (HTTPS or
// localhost); elsewhere there is nothing to copy to.

export const CLEAR_CLIPBOARD_AFTER_MS = 30_000;

export interface TextClipboard {
  writeText(text: string): Promise<void>;
  readText(): Promise<string>;
}

type Schedule = (fn: () => void, ms: number) => () => void;

function defaultSchedule(fn: () => void, ms: number): () => void {
  const timer = setTimeout(fn, ms);
  return () => clearTimeout(timer);
}

export class SecretClipboard {
  private cancel: (() => void) | undefined;

  constructor(
    private readonly clipboard: () => TextClipboard | undefined,
    private readonly schedule: Schedule = defaultSchedule,
  ) {}

  get available(): boolean {
    return this.clipboard() !== undefined;
  }

  // Copies `text`; the clipboard is emptied CLEAR_CLIPBOARD_AFTER_MS after the latest copy.
  async copy(text: string): Promise<void> {
    const clipboard = this.clipboard();
    if (clipboard === undefined) throw new Error('clipboard unavailable');
    await clipboard.writeText(text);
    this.cancel?.();
    this.cancel = this.schedule(() => {
      this.cancel = undefined;
      void clear(clipboard, text);
    }, CLEAR_CLIPBOARD_AFTER_MS);
  }
}

// Empties the clipboard while it still holds `text`. When it cannot be read (the page may lack
// the permission), it is emptied all the same: a secret left there is worse than a lost copy.
async function clear(clipboard: TextClipboard, text: string): Promise<void> {
  let current: string | undefined;
  try {
    current = await clipboard.readText();
  } catch {
    current = undefined;
  }
  if (current !== undefined && current !== text) return;
  try {
    await clipboard.writeText('');
  } catch {
    // The page lost the focus or the permission: nothing more can be done from here.
  }
}

export const secretClipboard = new SecretClipboard(() =>
  typeof navigator === 'undefined' ? undefined : (navigator.clipboard ?? undefined),
);

import { describe, expect, it } from 'vitest';
import { ModalDialog, type DialogElement } from './modalDialog';

// A <dialog> that closes the way Chromium's does: Escape fires a cancelable `cancel`, and unless
// it is refused the dialog closes at once while `close` is only queued. After each listener the
// owner's pending state is rendered, as React does in the microtask that follows an event.
class FakeDialog implements DialogElement {
  open = false;
  readonly later: Array<() => void> = [];
  afterListener = () => {};
  private readonly listeners = new Map<string, Set<(e: Event) => void>>();

  addEventListener(type: string, listener: (e: Event) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (e: Event) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  private fire(type: string, cancelable: boolean): Event {
    const e = new Event(type, { cancelable });
    for (const l of this.listeners.get(type) ?? []) {
      l(e);
      this.afterListener();
    }
    return e;
  }
  showModal() {
    this.open = true;
  }
  close() {
    if (!this.open) return;
    this.open = false;
    this.later.push(() => this.fire('close', false));
  }
  pressEscape() {
    if (!this.open) return;
    if (!this.fire('cancel', true).defaultPrevented) this.close();
  }
  runLater() {
    while (this.later.length > 0) this.later.shift()!();
  }
}

// The owner's state as React keeps it: setting the value it already has, with nothing pending,
// renders nothing; inside `batch` (one task, no microtask in between) updates render once, at its
// end, even when the last one restores the value.
function setup() {
  const dialog = new FakeDialog();
  let busy = false;
  let closes = 0;
  let wanted = false;
  let pending = false;
  let batching = false;
  const control = new ModalDialog(dialog, {
    onClose: () => {
      closes++;
      set(false);
    },
    keepOpen: () => busy,
  });
  const render = () => {
    if (!pending) return;
    pending = false;
    control.follow(wanted);
  };
  function set(v: boolean) {
    if (v === wanted && !pending) return;
    wanted = v;
    pending = true;
    if (!batching) render();
  }
  dialog.afterListener = () => {
    if (!batching) render();
  };
  control.attach();
  return {
    dialog,
    ask: () => set(true),
    dismiss: () => set(false),
    batch(steps: () => void) {
      batching = true;
      steps();
      batching = false;
      render();
    },
    setBusy: (b: boolean) => {
      busy = b;
    },
    state: () => ({ wanted, shown: dialog.open, closes }),
  };
}

describe('ModalDialog', () => {
  it('closes on Escape and tells the owner once', () => {
    const s = setup();
    s.ask();
    expect(s.state()).toEqual({ wanted: true, shown: true, closes: 0 });
    s.dialog.pressEscape();
    s.dialog.runLater();
    expect(s.state()).toEqual({ wanted: false, shown: false, closes: 1 });
    s.ask();
    expect(s.state()).toEqual({ wanted: true, shown: true, closes: 1 });
  });

  // Each asks for the dialog again before the `close` of the previous closing arrives.
  it.each([
    [
      'Escape, then the shortcut in its own task',
      (s: ReturnType<typeof setup>) => {
        s.dialog.pressEscape();
        s.ask();
      },
    ],
    [
      'Escape and the shortcut in one task',
      (s: ReturnType<typeof setup>) =>
        s.batch(() => {
          s.dialog.pressEscape();
          s.ask();
        }),
    ],
    [
      'the owner closes it and asks again',
      (s: ReturnType<typeof setup>) => {
        s.dismiss();
        s.ask();
      },
    ],
  ])('a request made before the late close event wins: %s', (_, reopen) => {
    const s = setup();
    s.ask();
    reopen(s);
    s.dialog.runLater();
    expect(s.state()).toMatchObject({ wanted: true, shown: true });
    // And it still closes and opens as usual afterwards.
    s.dialog.pressEscape();
    s.dialog.runLater();
    expect(s.state()).toMatchObject({ wanted: false, shown: false });
    s.ask();
    expect(s.state()).toMatchObject({ wanted: true, shown: true });
  });

  it('stays open on Escape while it is kept open, and closes after', () => {
    const s = setup();
    s.ask();
    s.setBusy(true);
    s.dialog.pressEscape();
    s.dialog.runLater();
    expect(s.state()).toEqual({ wanted: true, shown: true, closes: 0 });
    s.setBusy(false);
    s.dialog.pressEscape();
    s.dialog.runLater();
    expect(s.state()).toEqual({ wanted: false, shown: false, closes: 1 });
  });

  it('does not report a closing the owner asked for', () => {
    const s = setup();
    s.ask();
    s.dismiss();
    s.dialog.runLater();
    expect(s.state()).toEqual({ wanted: false, shown: false, closes: 0 });
  });
});

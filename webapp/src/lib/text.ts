// Lengths as the node measures them: its binding rules count characters (code points), and the
// password hash accepts at most 72 bytes of UTF-8.
export function charCount(s: string): number {
  return Array.from(s).length;
}

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

const timeFormat = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium', timeStyle: 'short' });

// A time from the API in the reader's own zone; text that is not a time is shown as it is.
export function formatTime(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : timeFormat.format(d);
}

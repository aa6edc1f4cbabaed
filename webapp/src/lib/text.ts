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

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// A size in bytes as people read it: 1 KB is 1024 bytes, one decimal from KB on.
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return '—';
  let v = n;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${v} B` : `${v.toFixed(1)} ${UNITS[u]}`;
}

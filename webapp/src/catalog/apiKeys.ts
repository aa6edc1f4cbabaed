// What the API-key page works out for itself: a key's state and the expiry a date stands for.
import type { ApiKey } from '../api/apiKeys';

export type KeyState = 'active' | 'revoked' | 'expired';

// As the node's guard judges it: revoked first, then expired once the expiry has been reached.
export function keyState(key: Pick<ApiKey, 'revokedAt' | 'expiresAt'>, now: Date): KeyState {
  if (key.revokedAt) return 'revoked';
  if (key.expiresAt && now.getTime() >= Date.parse(key.expiresAt)) return 'expired';
  return 'active';
}

// A date from the form ("2027-03-01") means the key works through that whole day where the
// person is: it expires at the next local midnight. An empty date means no expiry.
export function expiryFromDate(date: string): string | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!m) return undefined;
  const next = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1);
  return Number.isNaN(next.getTime()) ? undefined : next.toISOString();
}

// The earliest date the form offers: today, which still lies before its own end.
export function todayInput(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

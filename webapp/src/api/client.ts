// JSON access to the node's API. Every call goes to the page's own origin with the session
// cookie; writes carry the header the node requires of a script-made request.
import { t } from '../i18n';

// A failed call. `status` is the HTTP status, or 0 when no answer arrived at all;
// `retryAfter` holds the whole seconds of a Retry-After header, when the answer had one.
// `body` is the whole JSON answer, for the refusals that say more than their message.
export class ApiError extends Error {
  readonly status: number;
  readonly retryAfter: number | undefined;
  readonly body: Record<string, unknown> | undefined;

  constructor(status: number, message: string, retryAfter?: number, body?: Record<string, unknown>) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.retryAfter = retryAfter;
    this.body = body;
  }
}

export type Method = 'GET' | 'HEAD' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export interface RequestOptions {
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

function isWrite(method: Method): boolean {
  return method !== 'GET' && method !== 'HEAD';
}

// Bodies the browser encodes itself (uploads) are passed through; anything else is sent as JSON.
function isRawBody(body: unknown): body is BodyInit {
  return (
    body instanceof FormData ||
    body instanceof Blob ||
    body instanceof ArrayBuffer ||
    body instanceof URLSearchParams ||
    ArrayBuffer.isView(body)
  );
}

// Only the delay-seconds form; the node never sends an HTTP date.
function retryAfterSeconds(res: Response): number | undefined {
  const value = res.headers.get('Retry-After')?.trim() ?? '';
  return /^\d+$/.test(value) ? Number(value) : undefined;
}

function isJson(res: Response): boolean {
  const type = res.headers.get('Content-Type') ?? '';
  return /[/+]json\b/i.test(type);
}

// The node answers every failure with {"error": message}; whatever sits in front of it may not.
export function errorFromAnswer(status: number, text: string, retryAfter?: number): ApiError {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object' && 'error' in parsed) {
      const body = parsed as Record<string, unknown>;
      const msg = body.error;
      if (typeof msg === 'string' && msg !== '') return new ApiError(status, msg, retryAfter, body);
    }
  } catch {
    // Not JSON: fall through to the generic text.
  }
  return new ApiError(status, `${t.errors.unexpected} (${status})`, retryAfter);
}

export async function request<T>(
  method: Method,
  path: string,
  body?: unknown,
  options: RequestOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json', ...options.headers };
  if (isWrite(method)) headers['X-Requested-With'] = 'XMLHttpRequest';

  let payload: BodyInit | undefined;
  if (body !== undefined) {
    if (isRawBody(body)) {
      payload = body;
    } else {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
  }

  let res: Response;
  try {
    res = await fetch(path, {
      method,
      headers,
      body: payload,
      credentials: 'same-origin',
      signal: options.signal,
    });
  } catch (err) {
    // Cancellation is the caller's own doing and stays recognisable as such.
    if (options.signal?.aborted) throw err;
    throw new ApiError(0, t.errors.network);
  }

  const text = await res.text();
  if (!res.ok) {
    throw errorFromAnswer(res.status, text, retryAfterSeconds(res));
  }
  if (text === '') return undefined as T;
  if (!isJson(res)) return text as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiError(res.status, t.errors.unexpected);
  }
}

export const api = {
  get: <T>(path: string, options?: RequestOptions) => request<T>('GET', path, undefined, options),
  post: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('POST', path, body, options),
  put: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PUT', path, body, options),
  patch: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PATCH', path, body, options),
  delete: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('DELETE', path, body, options),
};

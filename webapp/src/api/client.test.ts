import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, api, request, type Method } from './client';

interface Call {
  url: string;
  init: RequestInit;
}

// Replaces fetch with one that records each call and answers with `answer`.
function stubFetch(answer: () => Response | Promise<Response>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return answer();
    }),
  );
  return calls;
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
  });
}

function text(status: number, type: string, body: string): Response {
  return new Response(body, { status, headers: type ? { 'Content-Type': type } : {} });
}

function header(call: Call | undefined, name: string): string | undefined {
  return (call?.init.headers as Record<string, string> | undefined)?.[name];
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('request', () => {
  it.each<[Method, string | undefined]>([
    ['GET', undefined],
    ['HEAD', undefined],
    ['POST', 'XMLHttpRequest'],
    ['PUT', 'XMLHttpRequest'],
    ['PATCH', 'XMLHttpRequest'],
    ['DELETE', 'XMLHttpRequest'],
  ])('%s sends the session cookie and X-Requested-With=%s', async (method, xrw) => {
    const calls = stubFetch(() => new Response(null, { status: 204 }));
    await request(method, '/api/x');
    expect(calls).toHaveLength(1);
    expect(calls[0]?.url).toBe('/api/x');
    expect(calls[0]?.init.method).toBe(method);
    expect(calls[0]?.init.credentials).toBe('same-origin');
    expect(header(calls[0], 'X-Requested-With')).toBe(xrw);
  });

  it('sends a JSON body and parses a JSON answer', async () => {
    const calls = stubFetch(() => json(201, { id: 'r1', tags: [] }));
    const out = await api.post<{ id: string; tags: string[] }>('/api/resources', {
      title: '笔记',
    });
    expect(out).toEqual({ id: 'r1', tags: [] });
    expect(calls[0]?.init.body).toBe('{"title":"笔记"}');
    expect(header(calls[0], 'Content-Type')).toBe('application/json');
  });

  it('passes form data through for the browser to encode', async () => {
    const calls = stubFetch(() => json(200, {}));
    const form = new FormData();
    form.append('file', new Blob(['abc']), 'a.txt');
    await api.post('/api/attachments', form);
    expect(calls[0]?.init.body).toBe(form);
    expect(header(calls[0], 'Content-Type')).toBeUndefined();
    expect(header(calls[0], 'X-Requested-With')).toBe('XMLHttpRequest');
  });

  it('answers undefined for an empty body and text for a non-JSON one', async () => {
    stubFetch(() => new Response(null, { status: 204 }));
    await expect(api.delete('/api/trash')).resolves.toBeUndefined();
    stubFetch(() => text(200, 'text/plain', 'plain'));
    await expect(api.get('/api/file')).resolves.toBe('plain');
  });

  it.each<[string, () => Response, number, string]>([
    ['the error member of a JSON body', () => json(401, { error: 'invalid session' }), 401, 'invalid session'],
    ['a Chinese message', () => json(400, { error: '密码已修改，请重新登录' }), 400, '密码已修改，请重新登录'],
    ['an error body without a JSON type', () => text(404, '', '{"error":"not found"}'), 404, 'not found'],
    ['an HTML page from a proxy', () => text(502, 'text/html', '<h1>Bad Gateway</h1>'), 502, '请求失败 (502)'],
    ['an empty body', () => new Response(null, { status: 500 }), 500, '请求失败 (500)'],
    ['JSON without an error member', () => json(403, { message: 'x' }), 403, '请求失败 (403)'],
  ])('turns %s into an ApiError', async (_name, answer, status, message) => {
    stubFetch(answer);
    const err = await api.patch('/api/x', {}).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, message });
  });

  it.each<[string, number | undefined]>([
    ['7', 7],
    [' 12 ', 12],
    ['Wed, 21 Oct 2015 07:28:00 GMT', undefined],
    ['-1', undefined],
  ])('reads Retry-After %j as %j seconds', async (value, seconds) => {
    stubFetch(
      () =>
        new Response('{"error":"尝试次数太多，请 7 秒后再试"}', {
          status: 429,
          headers: { 'Content-Type': 'application/json', 'Retry-After': value },
        }),
    );
    const err = await api.post('/api/auth/login', {}).catch((e: unknown) => e);
    expect(err).toMatchObject({ status: 429, retryAfter: seconds });
  });

  it('rejects a success answer whose JSON is malformed', async () => {
    stubFetch(() => text(200, 'application/json', '{"id":'));
    await expect(api.get('/api/x')).rejects.toMatchObject({ name: 'ApiError', status: 200 });
  });

  it('reports a lost connection as status 0 but lets a cancellation through', async () => {
    stubFetch(() => Promise.reject(new TypeError('fetch failed')));
    await expect(api.get('/api/x')).rejects.toMatchObject({
      name: 'ApiError',
      status: 0,
      message: '网络错误',
    });

    const ctrl = new AbortController();
    ctrl.abort();
    stubFetch(() => Promise.reject(new DOMException('aborted', 'AbortError')));
    await expect(api.get('/api/x', { signal: ctrl.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
  });
});

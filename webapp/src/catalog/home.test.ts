import { describe, expect, it } from 'vitest';
import { countByTemplate, searchPath } from './home';

describe('countByTemplate', () => {
  it('counts each template once per resource and leaves absent ones out', () => {
    const counts = countByTemplate([{ templateId: 'a' }, { templateId: 'b' }, { templateId: 'a' }]);
    expect([...counts]).toEqual([
      ['a', 2],
      ['b', 1],
    ]);
    expect(counts.get('c')).toBeUndefined();
  });
});

describe('searchPath', () => {
  it.each([
    ['  参考 ', '/search?q=%E5%8F%82%E8%80%83'],
    ['a&b=c #d', '/search?q=a%26b%3Dc+%23d'],
    ['   ', null],
    ['', null],
  ])('%j goes to %j', (typed, path) => {
    expect(searchPath(typed)).toBe(path);
  });
});

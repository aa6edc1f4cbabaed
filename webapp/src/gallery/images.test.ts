// What the gallery shows of a resource, and the variants it asks the node for.
import { describe, expect, it } from 'vitest';
import type { Attachment } from '../api/attachments';
import type { TemplateField } from '../api/templates';
import { galleryImages, thumbnailSources } from './images';

const file = (id: string, originalName: string, mimeType: string, fieldKey?: string) =>
  ({ id, resourceId: 'r1', originalName, mimeType, fieldKey }) as Attachment;

describe('gallery', () => {
  it('shows image fields in template order, then loose pictures; never other files or file fields', () => {
    const files = [
      file('loose-gif', 'anim.gif', 'image/gif'),
      file('doc', 'a.pdf', 'application/pdf'),
      file('second', 'b.jpg', 'image/jpeg', 'back'),
      file('model', 'm.stl', 'model/stl', 'model'),
      file('first', 'a.png', 'application/octet-stream', 'front'),
      file('loose-svg', 'icon.svg', 'image/svg+xml'),
    ];
    const fields = [
      { key: 'front', fieldType: 'image' },
      { key: 'model', fieldType: 'file' },
      { key: 'back', fieldType: 'image' },
      { key: 'missing', fieldType: 'image' },
    ] as TemplateField[];
    expect(galleryImages(files, fields).map((a) => a.id)).toEqual(['first', 'second', 'loose-gif', 'loose-svg']);
  });

  it('asks for a thumbnail per pixel density, and for a file the node cannot convert, the file itself', () => {
    expect(thumbnailSources(file('a b', 'x.png', 'image/png'), 160)).toEqual({
      src: '/api/resources/r1/files/a%20b?width=160',
      srcSet:
        '/api/resources/r1/files/a%20b?width=160 1x, /api/resources/r1/files/a%20b?width=320 2x, /api/resources/r1/files/a%20b?width=480 3x',
    });
    expect(thumbnailSources(file('g', 'x.gif', 'image/gif'), 160)).toEqual({ src: '/api/resources/r1/files/g' });
  });
});

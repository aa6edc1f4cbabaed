// Which files the 3D viewer takes, and the STL check that keeps a damaged file away from the loader.
import { describe, expect, it } from 'vitest';
import type { Attachment } from '../api/attachments';
import type { TemplateField } from '../api/templates';
import { checkStl, ModelFileError, modelFiles, modelFormatOf } from './formats';

describe('model format', () => {
  it.each([
    ['cube.STL', 'stl'],
    ['scene.glb', 'glb'],
    ['scene.gltf', 'gltf'],
    ['print.3mf', '3mf'],
    ['archive.obj.zip', undefined],
    ['obj', undefined],
    ['trailing.', undefined],
    ['photo.png', undefined],
  ])('%s is %s', (name, format) => {
    expect(modelFormatOf(name)).toBe(format);
  });
});

describe('model files of a resource', () => {
  const file = (id: string, originalName: string, fieldKey?: string) =>
    ({ id, originalName, fieldKey, resourceId: 'r' }) as Attachment;
  const field = (key: string, fieldType: string) => ({ key, fieldType }) as TemplateField;

  it('puts file fields first in template order, then loose models; skips images and other files', () => {
    const files = [
      file('loose', 'extra.obj'),
      file('b', 'second.stl', 'back'),
      file('pic', 'shot.glb', 'preview'),
      file('notes', 'notes.txt'),
      file('a', 'first.3mf', 'front'),
    ];
    const fields = [field('front', 'file'), field('preview', 'image'), field('back', 'file')];
    expect(modelFiles(files, fields).map((a) => a.id)).toEqual(['a', 'b', 'loose']);
  });
});

describe('STL check', () => {
  const binary = (faces: number, bytes: number) => {
    const b = new ArrayBuffer(bytes);
    if (bytes >= 84) new DataView(b).setUint32(80, faces, true);
    return b;
  };
  const ascii = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer;

  it('passes text STL and binary STL whose faces fit the file', () => {
    expect(() => checkStl(ascii('solid cube\nendsolid cube\n'))).not.toThrow();
    expect(() => checkStl(ascii('\uFEFFsolid x'))).not.toThrow();
    expect(() => checkStl(binary(2, 184))).not.toThrow();
    expect(() => checkStl(binary(2, 190))).not.toThrow();
  });

  it.each([
    ['shorter than its header', binary(0, 40)],
    ['without faces', binary(0, 84)],
    ['promising more faces than it holds', binary(3, 184)],
    ['promising billions of faces', binary(0xffffffff, 300)],
  ])('refuses a binary STL %s', (_, data) => {
    expect(() => checkStl(data)).toThrow(ModelFileError);
  });
});

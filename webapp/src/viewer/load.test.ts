// Reading model files with three's loaders, outside a browser: each format's shape, up along Y,
// and the files that hold no model.
import { Box3, type Object3D } from 'three';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { binaryStl, cubeTriangles, glb } from '../../e2e/samples.mjs';
import { ModelFileError } from './formats';
import { loadModel } from './load';

const bytes = (b: Uint8Array) => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
const text = (s: string) => bytes(new TextEncoder().encode(s));
const extent = (o: Object3D) => {
  const box = new Box3().setFromObject(o);
  return [box.min.toArray().map(Math.round), box.max.toArray().map(Math.round)];
};

describe('loading models', () => {
  afterEach(() => vi.restoreAllMocks());

  it('turns an STL, which puts up along Z, so that its up is Y', async () => {
    const model = await loadModel(bytes(binaryStl(cubeTriangles(20))), 'stl');
    // The cube stood on z = 0 from y = 0 to 20; now it stands on y = 0 and reaches back along -z.
    expect(extent(model)).toEqual([
      [0, 0, -20],
      [20, 20, 0],
    ]);
  });

  it('keeps OBJ and GLB as they are, already up along Y', async () => {
    const obj = await loadModel(text('v 0 0 0\nv 4 0 0\nv 0 3 0\nf 1 2 3\n'), 'obj');
    expect(extent(obj)).toEqual([
      [0, 0, 0],
      [4, 3, 0],
    ]);
    const gltf = await loadModel(bytes(glb(cubeTriangles(2), [1, 0, 0])), 'glb');
    expect(extent(gltf)).toEqual([
      [0, 0, 0],
      [2, 2, 2],
    ]);
  });

  it.each([
    ['obj', 'no faces here'],
    ['stl', 'solid empty\nendsolid empty\n'],
    ['glb', 'glTF but not really'],
    ['gltf', '{"asset": {"version": "2.0"}}'],
  ] as const)('refuses a %s file that holds no model: %s', async (format, content) => {
    await expect(loadModel(text(content), format)).rejects.toBeInstanceOf(ModelFileError);
  });

  it('reads nothing a glTF names outside the file', async () => {
    const fetched = vi.spyOn(globalThis, 'fetch');
    const gltf = JSON.stringify({
      asset: { version: '2.0' },
      buffers: [{ uri: 'http://tracker.example/cube.bin', byteLength: 12 }],
      bufferViews: [{ buffer: 0, byteLength: 12 }],
      accessors: [{ bufferView: 0, componentType: 5126, count: 1, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] }],
      meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
      nodes: [{ mesh: 0 }],
      scenes: [{ nodes: [0] }],
      scene: 0,
    });
    await expect(loadModel(text(gltf), 'gltf')).rejects.toBeInstanceOf(ModelFileError);
    expect(fetched.mock.calls.map(([url]) => String(url))).not.toContain('http://tracker.example/cube.bin');
  });
});

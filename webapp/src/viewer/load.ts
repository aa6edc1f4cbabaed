// Reading a model file into three.js objects with three's own loaders. Part of the viewer's
// chunk; it needs no WebGL.
import { Box3, DoubleSide, Group, LoadingManager, Mesh, MeshStandardMaterial, type Object3D } from 'three';
import { ThreeMFLoader } from 'three/addons/loaders/3MFLoader.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { OBJLoader } from 'three/addons/loaders/OBJLoader.js';
import { STLLoader } from 'three/addons/loaders/STLLoader.js';
import { checkStl, ModelFileError, type ModelFormat } from './formats';

const MODEL_COLOUR = 0x4a7fb5;

// A glTF may name further files by URL; only what is inside the file itself is read, so that a
// model cannot make the browser fetch addresses of its choosing.
function insideOnly(): LoadingManager {
  const manager = new LoadingManager();
  manager.setURLModifier((url) => (url.startsWith('data:') || url.startsWith('blob:') ? url : 'data:,'));
  return manager;
}

// Files in formats meant for 3D printing put "up" along Z; the scene's up is Y.
function zUp(object: Object3D): Object3D {
  object.rotation.x = -Math.PI / 2;
  const holder = new Group();
  holder.add(object);
  return holder;
}

async function parse(data: ArrayBuffer, format: ModelFormat): Promise<Object3D> {
  switch (format) {
    case 'stl': {
      checkStl(data);
      const geometry = new STLLoader().parse(data);
      // Many exporters write zero normals: each face's own, from its corners, is always right.
      geometry.computeVertexNormals();
      const material = new MeshStandardMaterial({ color: MODEL_COLOUR, roughness: 0.6, side: DoubleSide });
      return zUp(new Mesh(geometry, material));
    }
    case 'obj':
      return new OBJLoader().parse(new TextDecoder().decode(data));
    case 'glb':
    case 'gltf': {
      // A file without scenes parses, and has nothing to show.
      const { scene } = await new GLTFLoader(insideOnly()).parseAsync(data, '');
      if (!scene) throw new ModelFileError('no scene in the file');
      return scene;
    }
    case '3mf':
      return zUp(new ThreeMFLoader().parse(data));
  }
}

function vertexCount(object: Object3D): number {
  let n = 0;
  object.traverse((o) => {
    if (o instanceof Mesh) n += o.geometry.getAttribute('position')?.count ?? 0;
  });
  return n;
}

export function disposeAll(object: Object3D) {
  object.traverse((o) => {
    if (!(o instanceof Mesh)) return;
    o.geometry.dispose();
    for (const m of Array.isArray(o.material) ? o.material : [o.material]) m.dispose();
  });
}

// The model in `data`, up along Y. Fails with ModelFileError for a file that does not parse or
// holds no shape.
export async function loadModel(data: ArrayBuffer, format: ModelFormat): Promise<Object3D> {
  let model: Object3D;
  try {
    model = await parse(data, format);
  } catch (err) {
    throw err instanceof ModelFileError ? err : new ModelFileError(err instanceof Error ? err.message : String(err));
  }
  const bounds = new Box3().setFromObject(model);
  if (vertexCount(model) === 0 || bounds.isEmpty() || !Number.isFinite(bounds.min.lengthSq() + bounds.max.lengthSq())) {
    disposeAll(model);
    throw new ModelFileError('no shape in the file');
  }
  return model;
}

// The 3D viewer's drawing: three.js with its own loaders, loaded only when a model is shown.
// It draws on demand (after a change of view or size), not in a loop.
import {
  Box3,
  Color,
  DirectionalLight,
  GridHelper,
  HemisphereLight,
  type Object3D,
  PerspectiveCamera,
  Scene,
  Sphere,
  Spherical,
  Vector3,
  WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { ModelFileError, type ModelFormat } from './formats';
import { disposeAll, loadModel } from './load';

export { ModelFileError };

export class NoWebGLError extends Error {}

// The stage's colours come from the style sheet's variables on the host, so that the drawing
// follows the page's theme; these stand in where a variable is missing.
const BACKGROUND = '#f3f4f6';
const GRID_MAJOR = '#9ca3af';
const GRID_MINOR = '#d1d5db';
// Steps of the keyboard: a rotation, a pan as a share of the distance, a zoom factor.
const ROTATE_STEP = Math.PI / 18;
const PAN_STEP = 0.05;
const ZOOM_STEP = 1.2;

function themeColours(host: HTMLElement) {
  const style = getComputedStyle(host);
  const read = (name: string, fallback: string) => {
    const colour = new Color(fallback);
    const value = style.getPropertyValue(name).trim();
    // Color leaves itself unchanged (with a warning) on text it cannot read.
    if (/^#[0-9a-f]{6}$/i.test(value)) colour.setStyle(value);
    return colour;
  };
  return {
    background: read('--stage-bg', BACKGROUND),
    gridMajor: read('--grid-major', GRID_MAJOR),
    gridMinor: read('--grid-minor', GRID_MINOR),
  };
}

export class ModelScene {
  private readonly renderer: WebGLRenderer;
  private readonly scene = new Scene();
  private readonly camera = new PerspectiveCamera(45, 1, 0.1, 1000);
  private readonly controls: OrbitControls;
  private readonly resize: ResizeObserver;
  private readonly bounds = new Sphere();

  private constructor(
    private readonly host: HTMLElement,
    private readonly model: Object3D,
  ) {
    try {
      // Kept after drawing, so that a snapshot (and a test) can read what is shown.
      this.renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch (err) {
      throw new NoWebGLError(String(err));
    }
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
    const theme = themeColours(host);
    this.scene.background = theme.background;
    this.scene.add(model);
    new Box3().setFromObject(model).getBoundingSphere(this.bounds);

    // Light from the sky and the ground, and a lamp that moves with the camera, so that every
    // side that faces the viewer shows its shape.
    this.scene.add(new HemisphereLight(0xffffff, 0x8d8d8d, 1.6));
    const lamp = new DirectionalLight(0xffffff, 1.8);
    lamp.position.set(1, 2, 3);
    this.camera.add(lamp);
    this.scene.add(this.camera);

    const box = new Box3().setFromObject(model);
    const size = Math.max(this.bounds.radius * 4, Number.EPSILON);
    const grid = new GridHelper(size, 20, theme.gridMajor, theme.gridMinor);
    grid.position.set(this.bounds.center.x, box.min.y, this.bounds.center.z);
    this.scene.add(grid);

    const canvas = this.renderer.domElement;
    canvas.className = 'model-canvas';
    host.append(canvas);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.addEventListener('change', () => this.draw());
    this.resize = new ResizeObserver(() => this.fitCanvas());
    this.resize.observe(host);
    this.fitCanvas();
    this.fit();
  }

  // Parses `data` and shows it in `host`. Fails with ModelFileError for a file that does not
  // hold a model, NoWebGLError when the browser cannot draw.
  static async create(host: HTMLElement, data: ArrayBuffer, format: ModelFormat): Promise<ModelScene> {
    return new ModelScene(host, await loadModel(data, format));
  }

  draw() {
    this.renderer.render(this.scene, this.camera);
  }

  private fitCanvas() {
    const width = Math.max(this.host.clientWidth, 1);
    const height = Math.max(this.host.clientHeight, 1);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.draw();
  }

  // The whole model in view, seen from the front, right and above.
  fit() {
    const { center, radius } = this.bounds;
    const r = Math.max(radius, Number.EPSILON);
    const distance = (r / Math.sin((this.camera.fov * Math.PI) / 360)) * 1.1;
    this.camera.near = distance / 100;
    this.camera.far = distance * 100;
    this.camera.updateProjectionMatrix();
    this.camera.position.copy(center).add(new Vector3(1, 0.8, 1.2).normalize().multiplyScalar(distance));
    this.controls.target.copy(center);
    this.controls.minDistance = r * 0.05;
    this.controls.maxDistance = distance * 20;
    this.controls.update();
    this.draw();
  }

  private orbit(dTheta: number, dPhi: number) {
    const target = this.controls.target;
    const offset = this.camera.position.clone().sub(target);
    const s = new Spherical().setFromVector3(offset);
    s.theta += dTheta;
    s.phi = Math.min(Math.max(s.phi + dPhi, 0.01), Math.PI - 0.01);
    this.camera.position.copy(target).add(offset.setFromSpherical(s));
    this.controls.update();
    this.draw();
  }

  private pan(right: number, up: number) {
    const distance = this.camera.position.distanceTo(this.controls.target);
    const x = new Vector3().setFromMatrixColumn(this.camera.matrix, 0).multiplyScalar(right * distance * PAN_STEP);
    const y = new Vector3().setFromMatrixColumn(this.camera.matrix, 1).multiplyScalar(up * distance * PAN_STEP);
    const move = x.add(y);
    this.camera.position.add(move);
    this.controls.target.add(move);
    this.controls.update();
    this.draw();
  }

  private zoom(factor: number) {
    const target = this.controls.target;
    const offset = this.camera.position.clone().sub(target);
    const length = Math.min(Math.max(offset.length() * factor, this.controls.minDistance), this.controls.maxDistance);
    this.camera.position.copy(target).add(offset.setLength(length));
    this.controls.update();
    this.draw();
  }

  // The viewer's keys: arrows turn the model, with Shift they move it, + and - zoom, 0 and Home
  // fit it to the view. Answers whether the key was one of them.
  key(key: string, shift: boolean): boolean {
    const arrows: Record<string, [number, number]> = {
      ArrowLeft: [-1, 0],
      ArrowRight: [1, 0],
      ArrowUp: [0, -1],
      ArrowDown: [0, 1],
    };
    const arrow = arrows[key];
    if (arrow) {
      if (shift) this.pan(-arrow[0], -arrow[1]);
      else this.orbit(arrow[0] * ROTATE_STEP, arrow[1] * ROTATE_STEP);
      return true;
    }
    switch (key) {
      case '+':
      case '=':
        this.zoom(1 / ZOOM_STEP);
        return true;
      case '-':
      case '_':
        this.zoom(ZOOM_STEP);
        return true;
      case '0':
      case 'Home':
        this.fit();
        return true;
      default:
        return false;
    }
  }

  // The view as it is now, as a PNG.
  snapshot(): Promise<Blob> {
    this.draw();
    return new Promise((resolve, reject) => {
      this.renderer.domElement.toBlob((b) => (b ? resolve(b) : reject(new Error('canvas gave no image'))), 'image/png');
    });
  }

  dispose() {
    this.resize.disconnect();
    this.controls.dispose();
    disposeAll(this.model);
    this.renderer.dispose();
    // The browser keeps only a few contexts alive: free this one now rather than at collection.
    this.renderer.forceContextLoss();
    this.renderer.domElement.remove();
  }
}

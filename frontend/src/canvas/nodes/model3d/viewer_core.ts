// The WebGL preview of one model. The scene library and each reader load on first use, so pages
// without 3D nodes never fetch them.
import type * as Three from 'three';
import { detectModelFormat, type ModelFormat } from './format';
import { MAX_MODEL_BYTES, MODEL_TOO_LARGE } from './upload';

export const EXTERNAL_REFERENCE = '模型引用了外部文件';

export interface ViewerOptions {
  url: string;
  format?: ModelFormat;
  headers?: Record<string, string>;
  autoRotate: boolean;
  interactive: boolean;
  background?: string;
}

export interface ViewerHandle {
  // resolves once the first frame is drawn; rejects with the failure's message
  ready: Promise<void>;
  dispose(): void;
}

const GREY = 0xb8b8c8;
const FOV = 40;

// At most 200 MiB of the body, counted as it arrives.
export async function fetchModelBytes(
  url: string,
  headers: Record<string, string>,
  signal: AbortSignal,
): Promise<ArrayBuffer> {
  const res = await fetch(url, { headers, signal });
  if (!res.ok) throw new Error(`读取模型失败(${res.status})`);
  const declared = Number(res.headers.get('content-length') || 0);
  if (declared > MAX_MODEL_BYTES) throw new Error(MODEL_TOO_LARGE);
  if (!res.body) return res.arrayBuffer();
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > MAX_MODEL_BYTES) {
      await reader.cancel();
      throw new Error(MODEL_TOO_LARGE);
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out.buffer;
}

// Addresses a model file names for its parts; only inline ones are let through.
export function isInlineAddress(url: string): boolean {
  return /^(data|blob):/i.test(url);
}

async function parseModel(
  THREE: typeof Three,
  bytes: ArrayBuffer,
  format: ModelFormat,
  manager: Three.LoadingManager,
): Promise<Three.Object3D> {
  const text = () => new TextDecoder().decode(bytes);
  if (format === 'glb' || format === 'gltf') {
    const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
    const loader = new GLTFLoader(manager);
    const gltf = await loader.parseAsync(format === 'gltf' ? text() : bytes, '');
    return gltf.scene;
  }
  if (format === 'fbx') {
    const { FBXLoader } = await import('three/examples/jsm/loaders/FBXLoader.js');
    return new FBXLoader(manager).parse(bytes, '');
  }
  if (format === 'obj') {
    const { OBJLoader } = await import('three/examples/jsm/loaders/OBJLoader.js');
    const group = new OBJLoader(manager).parse(text());
    // the reader gives an unnamed plain material where the file names none
    group.traverse((o) => {
      const mesh = o as Three.Mesh;
      if (!mesh.isMesh) return;
      const m = mesh.material as Three.Material | undefined;
      if (m && !Array.isArray(m) && m.name) return;
      m?.dispose();
      mesh.material = new THREE.MeshStandardMaterial({ color: GREY });
    });
    return group;
  }
  const { STLLoader } = await import('three/examples/jsm/loaders/STLLoader.js');
  const geometry = new STLLoader(manager).parse(bytes);
  geometry.computeVertexNormals();
  return new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ color: GREY, metalness: 0.1, roughness: 0.6 }));
}

// Every geometry, material and texture under the object.
function release(THREE: typeof Three, root: Three.Object3D) {
  root.traverse((o) => {
    const mesh = o as Three.Mesh;
    mesh.geometry?.dispose();
    const mats = Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : [];
    for (const m of mats) {
      for (const v of Object.values(m)) if (v instanceof THREE.Texture) v.dispose();
      m.dispose();
    }
  });
}

export function mountViewer(container: HTMLElement, opts: ViewerOptions): ViewerHandle {
  const abort = new AbortController();
  const cleanups: Array<() => void> = [];
  let disposed = false;
  const dispose = () => {
    if (disposed) return;
    disposed = true;
    abort.abort();
    for (const c of cleanups.splice(0).reverse()) {
      try {
        c();
      } catch {
        // release goes on for the rest
      }
    }
  };

  const start = async () => {
    const THREE = await import('three');
    const { OrbitControls } = await import('three/examples/jsm/controls/OrbitControls.js');
    if (disposed) return;
    const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: false });
    cleanups.push(() => {
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    });
    const size = () => ({ w: container.clientWidth || 300, h: container.clientHeight || 300 });
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.setSize(size().w, size().h);
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    renderer.toneMapping = THREE.ACESFilmicToneMapping;
    renderer.domElement.dataset.modelCanvas = '';
    container.appendChild(renderer.domElement);

    const scene = new THREE.Scene();
    if (opts.background) scene.background = new THREE.Color(opts.background);
    const camera = new THREE.PerspectiveCamera(FOV, size().w / size().h, 0.01, 1000);
    scene.add(new THREE.HemisphereLight(0xffffff, 0x8888aa, 1.6));
    const key = new THREE.DirectionalLight(0xffffff, 2.2);
    key.position.set(3, 5, 4);
    const fill = new THREE.DirectionalLight(0xffffff, 0.8);
    fill.position.set(-4, 2, -3);
    scene.add(key, fill);

    const controls = new OrbitControls(camera, renderer.domElement);
    controls.enableDamping = true;
    controls.autoRotate = opts.autoRotate;
    controls.autoRotateSpeed = 1.2;
    controls.enableZoom = opts.interactive;
    controls.enableRotate = opts.interactive;
    controls.enablePan = false;
    cleanups.push(() => controls.dispose());

    const bytes = await fetchModelBytes(opts.url, opts.headers ?? {}, abort.signal);
    if (disposed) return;
    let external = false;
    const manager = new THREE.LoadingManager();
    manager.setURLModifier((u) => {
      if (isInlineAddress(u)) return u;
      external = true;
      return 'data:,';
    });
    let model: Three.Object3D;
    try {
      model = await parseModel(THREE, bytes, opts.format ?? detectModelFormat(opts.url), manager);
    } catch (err) {
      throw external ? new Error(EXTERNAL_REFERENCE) : err;
    }
    cleanups.push(() => release(THREE, model));
    if (external) throw new Error(EXTERNAL_REFERENCE);
    if (disposed) return;

    const box = new THREE.Box3().setFromObject(model);
    const centre = box.getCenter(new THREE.Vector3());
    model.position.sub(centre);
    scene.add(model);
    const sphere = new THREE.Box3().setFromObject(model).getBoundingSphere(new THREE.Sphere());
    const r = sphere.radius || 1;
    const d = (r / Math.sin(THREE.MathUtils.degToRad(FOV / 2))) * 1.15;
    camera.position.copy(new THREE.Vector3(0.6, 0.45, 1).normalize().multiplyScalar(d));
    camera.near = d / 100;
    camera.far = d * 100;
    camera.updateProjectionMatrix();
    controls.minDistance = 0.5 * r;
    controls.maxDistance = 6 * d;
    controls.target.set(0, 0, 0);
    controls.update();

    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      controls.update();
      renderer.render(scene, camera);
    };
    draw();
    cleanups.push(() => cancelAnimationFrame(frame));
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => {
        const s = size();
        renderer.setSize(s.w, s.h);
        camera.aspect = s.w / s.h;
        camera.updateProjectionMatrix();
      });
      ro.observe(container);
      cleanups.push(() => ro.disconnect());
    }
  };

  const ready = start().then(
    () => undefined,
    (err: unknown) => {
      if (disposed) return;
      throw err instanceof Error ? err : new Error(String(err));
    },
  );
  return { ready, dispose };
}

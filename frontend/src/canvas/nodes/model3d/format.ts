// The 3D file formats and how a name, address or MIME type maps to one.
export type ModelFormat = 'glb' | 'gltf' | 'fbx' | 'obj' | 'stl';

export const MODEL_FORMATS: readonly ModelFormat[] = ['glb', 'gltf', 'fbx', 'obj', 'stl'];
export const MODEL_ACCEPT = '.glb,.gltf,.fbx,.obj,.stl,model/gltf-binary,model/gltf+json,model/obj,model/stl';

export function detectModelFormat(text: string): ModelFormat {
  const s = (text || '').toLowerCase();
  if (s.includes('gltf+json') || s.endsWith('.gltf')) return 'gltf';
  if (s.includes('fbx') || s.endsWith('.fbx')) return 'fbx';
  if (s.includes('model/obj') || s.endsWith('.obj')) return 'obj';
  if (s.includes('stl') || s.endsWith('.stl')) return 'stl';
  return 'glb';
}

export function isModelFormat(v: unknown): v is ModelFormat {
  return typeof v === 'string' && (MODEL_FORMATS as readonly string[]).includes(v);
}

export function isModelFile(f: { name: string; type: string }): boolean {
  if ((f.type || '').toLowerCase().startsWith('model/')) return true;
  const dot = f.name.lastIndexOf('.');
  return dot >= 0 && isModelFormat(f.name.slice(dot + 1).toLowerCase());
}

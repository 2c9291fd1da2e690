// A 3D file stored in the library and the node metadata that points at it.
import { rawFileUrl } from '../../../api/client';
import { uploadMedia } from '../../../storage/media';
import type { NodeMetadata } from '../../types';
import { detectModelFormat, isModelFile } from './format';

export const ONLY_MODEL_FILES = '只支持 GLB、GLTF、FBX、OBJ、STL 文件';
export const MODEL_TOO_LARGE = '3D 文件超过 200 MB';
export const MAX_MODEL_BYTES = 200 * 1024 * 1024;

export async function uploadModelFile(file: File, projectId: string | null): Promise<NodeMetadata> {
  if (!isModelFile(file)) throw new Error(ONLY_MODEL_FILES);
  if (file.size > MAX_MODEL_BYTES) throw new Error(MODEL_TOO_LARGE);
  const rec = await uploadMedia(file, 'model3d', { projectId });
  const id = rec.storageKey.startsWith('file:') ? rec.storageKey.slice(5) : '';
  return {
    content: id ? rawFileUrl(id) : rec.url,
    storageKey: rec.storageKey,
    status: 'success',
    bytes: rec.bytes,
    mimeType: file.type || rec.mimeType,
    model3dFormat: detectModelFormat(file.name || file.type),
  };
}

// The title a node takes from an uploaded file: its name without the last extension.
export function titleFromFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

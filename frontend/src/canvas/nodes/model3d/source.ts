// Where a model node's file is read from, and with which headers.
import { rawFileUrl } from '../../../api/client';
import { bearerHeader } from '../../../api/session';
import { isBackendUrl } from '../../../host/backend_base';
import type { CanvasNode } from '../../types';
import { mediaUrl, meta } from '../read';
import { detectModelFormat, isModelFormat, type ModelFormat } from './format';
import { text as str } from '../../../util/read';

export interface ModelSource {
  url: string;
  headers: Record<string, string>;
}

export function modelSource(node: CanvasNode): ModelSource | null {
  const m = meta(node);
  const key = str(m.storageKey);
  if (key.startsWith('file:') && key.length > 5) return { url: rawFileUrl(key.slice(5)), headers: bearerHeader() };
  // a "file:" reference in the content (a key of another kind beside it) reads through loomhall too
  const content = mediaUrl(m.content);
  if (!content) return null;
  return { url: content, headers: isBackendUrl(content) ? bearerHeader() : {} };
}

export function modelFormatOf(node: CanvasNode, source: ModelSource | null): ModelFormat {
  const f = meta(node).model3dFormat;
  return isModelFormat(f) ? f : detectModelFormat(source?.url ?? '');
}

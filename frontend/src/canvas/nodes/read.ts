// Reading node fields from documents that come from outside.
import { fileRefToUrl } from '../../api/client';
import { isRecord } from '../document';
import type { CanvasNode } from '../types';

export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const meta = (node: CanvasNode): Record<string, unknown> => (isRecord(node.metadata) ? node.metadata : {});
// The address of a node's own medium: a "file:" key shows through loomhall's raw-file route.
export const mediaUrl = (content: unknown): string => {
  const c = str(content);
  return c ? fileRefToUrl(c) : '';
};

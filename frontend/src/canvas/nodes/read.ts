// Reading node fields from documents that come from outside.
import { fileRefToUrl } from '../../api/client';
import type { CanvasNode } from '../types';
import { isRecord, text } from '../../util/read';

export const meta = (node: CanvasNode): Record<string, unknown> => (isRecord(node.metadata) ? node.metadata : {});
// The address of a node's own medium: a "file:" key shows through loomhall's raw-file route.
export const mediaUrl = (content: unknown): string => {
  const c = text(content);
  return c ? fileRefToUrl(c) : '';
};

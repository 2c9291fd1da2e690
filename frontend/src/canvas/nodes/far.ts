// Zoomed far out, a node is drawn as its box alone, with its picture for images and videos: its
// texts are a few pixels high there, and every piece a node is painted in costs on each frame of
// a gesture over thousands of nodes.
import { useState } from 'react';
import { FrameSlots } from './frame_slots';
import { NodeType, type CanvasNode } from '../types';
import { videoPosterUrl } from './media_urls';
import { mediaUrl, meta } from './read';
import { text as str } from '../../util/read';

export const FAR_BELOW = 0.3;
// the full drawing comes back a little further in, so a zoom resting at the edge does not flip it
export const NEAR_FROM = 0.33;

export function drawnFar(k: number, wasFar: boolean): boolean {
  return wasFar ? k < NEAR_FROM : k < FAR_BELOW;
}

// Whether nodes are drawn far out at zoom k; it changes only when k crosses the edge.
export function useFarDrawing(k: number): boolean {
  const [far, setFar] = useState(() => drawnFar(k, false));
  const next = drawnFar(k, far);
  if (next !== far) setFar(next);
  return next;
}

// how many cards coming near mount their content in one frame
export const NEAR_MOUNTS_PER_FRAME = 24;

// The turns of the cards coming near: mounting the content of the hundreds of cards a zoom brings
// across the edge in one frame would stall that frame.
export const nearMounts = new FrameSlots(NEAR_MOUNTS_PER_FRAME);

// A far node's border while it generates or after it failed: its content, which says so, is not
// drawn.
export const FAR_STATUS_BORDERS: Readonly<Record<string, string>> = { loading: '#f59e0b', error: '#ef4444' };

// What a far node shows inside its box: an image's picture, a video's library poster.
export function farPicture(node: CanvasNode): string | undefined {
  const m = meta(node);
  if (node.type === NodeType.Image) return mediaUrl(m.content) || undefined;
  if (node.type === NodeType.Video && str(m.content)) return videoPosterUrl(str(m.storageKey), str(m.content));
  return undefined;
}

// Mounted once by the editor; renders nothing.
import { memo, useEffect, useMemo, useRef } from 'react';
import { api } from '../../../api/client';
import { limitedListing } from '../../../api/poll_listing';
import type { CanvasNode, NodeMetadata } from '../../types';
import { pendingKey, pendingOf, startPolling, type Pending } from './poller';

export const Model3DPoller = memo(function Model3DPoller(p: {
  nodes: readonly CanvasNode[];
  patch: (nodeId: string, m: NodeMetadata) => void;
}) {
  const key = pendingKey(pendingOf(p.nodes));
  const patch = useRef(p.patch);
  useEffect(() => {
    patch.current = p.patch;
  });
  const list = useMemo(() => JSON.parse(key) as Pending[], [key]);
  useEffect(() => {
    if (!list.length) return;
    return startPolling(
      list,
      () => limitedListing((signal) => api.listGenerations('model3d', undefined, signal)),
      (id, m) => patch.current(id, m),
    );
  }, [list]);
  return null;
});

// Temporary addresses of cloud files for their previews: asked for once a card comes near the
// view, kept for 50 minutes for the whole page.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/client';
import { useNearView } from '../near_view';
import { httpUrl } from '../outside';

export const PREVIEW_KEEP_MS = 50 * 60 * 1000;

const cache = new Map<string, { url: string; at: number }>();

export function cachedPreview(fileId: string, now = Date.now()): string {
  const hit = cache.get(fileId);
  return hit && now - hit.at < PREVIEW_KEEP_MS ? hit.url : '';
}

export function forgetPreview(fileId: string): void {
  cache.delete(fileId);
}

export function useCloudPreviewUrl(fileId: string, enabled: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useNearView(ref);
  const [url, setUrl] = useState(() => (enabled ? cachedPreview(fileId) : ''));
  const [failed, setFailed] = useState(false);
  const asked = useRef(false);

  useEffect(() => {
    if (!enabled || !near || url || failed || asked.current) return;
    asked.current = true;
    let live = true;
    api.cloudFileUrl(fileId).then(
      (reply) => {
        if (!live) return;
        // The address comes from outside: only an http(s) one is loaded.
        const got = httpUrl(reply?.url);
        if (!got) {
          setFailed(true);
          return;
        }
        cache.set(fileId, { url: got, at: Date.now() });
        setUrl(got);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
      asked.current = false;
    };
  }, [enabled, near, url, failed, fileId]);

  return { ref, url, failed };
}

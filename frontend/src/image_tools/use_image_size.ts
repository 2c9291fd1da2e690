// The natural size of the dialog's picture, probed each time it opens; null while unknown.
import { useEffect, useMemo, useState } from 'react';
import { probeImage } from '../storage/media';

export function useImageSize(src: string, open: boolean): { width: number; height: number } | null {
  const [size, setSize] = useState<{ src: string; width: number; height: number } | null>(null);
  useEffect(() => {
    if (!open || !src) return;
    let live = true;
    void probeImage(src).then((p) => {
      if (live) setSize({ src, width: p.width, height: p.height });
    });
    return () => {
      live = false;
    };
  }, [src, open]);
  // the same object while the size holds: dialogs reset their choices when it changes
  return useMemo(() => (size && size.src === src ? { width: size.width, height: size.height } : null), [size, src]);
}

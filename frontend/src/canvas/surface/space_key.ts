// The Space-held flag: true while Space is down outside text fields; window blur clears it.
import { useEffect, useRef } from 'react';

export function isTextTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  const tag = t.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
}

export function useSpaceHeld(onChange?: (held: boolean) => void) {
  const held = useRef(false);
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    const set = (v: boolean) => {
      if (held.current === v) return;
      held.current = v;
      change.current?.(v);
    };
    const down = (e: KeyboardEvent) => {
      if (e.code === 'Space' && !isTextTarget(e.target)) set(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') set(false);
    };
    const blur = () => set(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, []);
  return held;
}

// Menu state shared by both mention editors: what is offered, which entry is highlighted, and the
// keys that work on it.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { MentionReference } from '../../generation/node_inputs';
import { activeReferences, matchReferences, type Trigger } from './mention_rules';

const BLUR_CLOSE_MS = 120;

export interface MenuState {
  trigger: Trigger;
  position: { left: number; top: number };
}

export function useMentionMenu(references: readonly MentionReference[]) {
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [highlighted, setHighlighted] = useState(0);
  const entries = useMemo(() => (menu ? matchReferences(references, menu.trigger.query) : []), [menu, references]);
  const hasActive = activeReferences(references).length > 0;

  const open = useCallback(
    (next: MenuState | null) => {
      setMenu(next && hasActive ? next : null);
      setHighlighted(0);
    },
    [hasActive],
  );
  const close = useCallback(() => setMenu(null), []);

  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(blurTimer.current), []);
  const closeSoon = useCallback(() => {
    clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => setMenu(null), BLUR_CLOSE_MS);
  }, []);

  // True when the key was the menu's.
  const onMenuKey = useCallback(
    (e: KeyboardEvent, composing: boolean, onPick: (r: MentionReference) => void): boolean => {
      if (composing || !menu || !entries.length) return false;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setHighlighted((h) => (h + step + entries.length) % entries.length);
        return true;
      }
      if (e.key === 'Enter') {
        e.preventDefault();
        const pick = entries[Math.min(highlighted, entries.length - 1)];
        if (pick) onPick(pick);
        return true;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setMenu(null);
        return true;
      }
      return false;
    },
    [menu, entries, highlighted],
  );

  return { menu, entries, highlighted, setHighlighted, open, close, closeSoon, onMenuKey };
}

export type MentionMenuApi = ReturnType<typeof useMentionMenu>;

// Enter alone submits; with Shift, Ctrl or Meta it is left to the editor.
export function isSubmitKey(e: KeyboardEvent, composing: boolean): boolean {
  return e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !composing;
}

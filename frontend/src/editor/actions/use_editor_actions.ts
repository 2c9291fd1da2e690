// The editor's keys: one listener on the window while the editor is mounted, reading the action
// registry.
import { useCallback, useEffect, useRef } from 'react';
import { actionForKey, runAction, type ActionContext } from './registry';

function hasTextSelection(): boolean {
  const s = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return !!s && !s.isCollapsed && s.toString().length > 0;
}

export function useEditorActions(ctx: ActionContext, enabled: boolean) {
  const latest = useRef(ctx);
  latest.current = ctx;
  useEffect(() => {
    if (!enabled) return;
    const down = (e: KeyboardEvent) => {
      const action = actionForKey(e, hasTextSelection());
      if (!action) return;
      if (e.ctrlKey || e.metaKey) e.preventDefault();
      void action.run(latest.current);
    };
    window.addEventListener('keydown', down);
    return () => window.removeEventListener('keydown', down);
  }, [enabled]);
  return useCallback((id: string, arg?: unknown) => void runAction(latest.current, id, arg), []);
}

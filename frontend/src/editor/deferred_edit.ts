// Text typed into a node's field reaches the document once typing rests, not on every key: a
// document change re-renders the editor and is saved, which a key should not cost. What is still
// pending goes in at once when the field is left or goes away, and when the editor asks (before
// an undo, a run, or the page hiding), so nothing typed is lost and a burst stays one undo step.
import { useCallback, useContext, useEffect, useMemo, useRef } from 'react';
import { EditorContext } from './editor_context';

export const EDIT_REST_MS = 500;

export interface DeferredEdit {
  // the field's text after a key
  change: (text: string) => void;
  // writes what is pending now
  flush: () => void;
  // the field's latest text when some is pending, else null
  pending: () => string | null;
}

export function useDeferredEdit(commit: (text: string) => void, restMs = EDIT_REST_MS): DeferredEdit {
  const api = useContext(EditorContext);
  const hold = api?.holdEdit;
  const pendingText = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const commitRef = useRef(commit);
  commitRef.current = commit;

  const flush = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const text = pendingText.current;
    if (text === null) return;
    pendingText.current = null;
    commitRef.current(text);
  }, []);

  const change = useCallback(
    (text: string) => {
      pendingText.current = text;
      clearTimeout(timer.current);
      timer.current = setTimeout(flush, restMs);
    },
    [flush, restMs],
  );

  useEffect(() => hold?.(flush), [hold, flush]);
  // the field going away (its panel closed, the page left) takes what was typed along
  useEffect(() => flush, [flush]);

  return useMemo(() => ({ change, flush, pending: () => pendingText.current }), [change, flush]);
}

import { useMemo } from 'react';
import { useAssistantStore } from './assistant_store';
import { TEXT_TOGGLE } from './assistant_texts';

// The tool bar's toggle of the assistant panel.
export function useAssistantToggle() {
  const open = useAssistantStore((s) => s.open);
  const toggle = useAssistantStore((s) => s.toggle);
  return useMemo(() => ({ label: TEXT_TOGGLE, open, onToggle: toggle }), [open, toggle]);
}

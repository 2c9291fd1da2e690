import { useEffect } from 'react';
import { inShell, invoke } from '../host/host';

function isMacShell(): boolean {
  return inShell() && /mac/i.test(navigator.userAgent);
}

// The drag strip of the macOS overlay title bar; nothing elsewhere.
export function TitleBar() {
  const mac = isMacShell();
  useEffect(() => {
    if (!mac) return;
    document.documentElement.classList.add('mac-overlay-titlebar');
    return () => document.documentElement.classList.remove('mac-overlay-titlebar');
  }, [mac]);
  if (!mac) return null;
  return (
    <div
      className="titlebar-drag-region"
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1) void invoke('plugin:window|start_dragging').catch(() => undefined);
      }}
      onDoubleClick={() => void invoke('plugin:window|toggle_maximize').catch(() => undefined)}
    />
  );
}

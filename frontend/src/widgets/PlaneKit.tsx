// The UI kit as it is used on the canvas plane: without the click wave of its buttons, whose 2 s
// fade repaints the plane under it on every frame (a run's button is pressed on the plane).
import { ConfigProvider } from 'antd';
import type { ReactNode } from 'react';

const NO_WAVE = { disabled: true };

export function PlaneKit({ children }: { children: ReactNode }) {
  return <ConfigProvider wave={NO_WAVE}>{children}</ConfigProvider>;
}

// Switches the application theme; where the web view has view transitions the new look is
// revealed by a growing shape from the button (or the window centre).
import { BulbOutlined, MoonOutlined, SunOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import type { ReactNode } from 'react';
import { useAppThemeStore, type Theme } from '../stores/app_theme_store';

export type RevealShape = 'circle' | 'square' | 'triangle' | 'diamond' | 'hexagon' | 'rectangle' | 'star';

const DURATION = 400;

// Unit outlines around (0, 0), scaled to cover the window; the circle is drawn by circle().
const OUTLINES: Record<Exclude<RevealShape, 'circle'>, Array<[number, number]>> = {
  square: [
    [-1, -1],
    [1, -1],
    [1, 1],
    [-1, 1],
  ],
  rectangle: [
    [-1.4, -1],
    [1.4, -1],
    [1.4, 1],
    [-1.4, 1],
  ],
  diamond: [
    [0, -1.5],
    [1.5, 0],
    [0, 1.5],
    [-1.5, 0],
  ],
  triangle: [
    [0, -2],
    [1.8, 1.2],
    [-1.8, 1.2],
  ],
  hexagon: [
    [0, -1.2],
    [1.05, -0.6],
    [1.05, 0.6],
    [0, 1.2],
    [-1.05, 0.6],
    [-1.05, -0.6],
  ],
  star: Array.from({ length: 10 }, (_, i) => {
    const r = i % 2 ? 0.9 : 2;
    const a = (Math.PI / 5) * i - Math.PI / 2;
    return [r * Math.cos(a), r * Math.sin(a)] as [number, number];
  }),
};

function clipFrames(shape: RevealShape, cx: number, cy: number, radius: number): [string, string] {
  if (shape === 'circle') return [`circle(0px at ${cx}px ${cy}px)`, `circle(${radius}px at ${cx}px ${cy}px)`];
  const poly = (s: number) =>
    `polygon(${OUTLINES[shape].map(([x, y]) => `${cx + x * s}px ${cy + y * s}px`).join(', ')})`;
  return [poly(0), poly(radius * 1.05)];
}

interface SwitchOptions {
  origin?: { x: number; y: number } | 'centre';
  shape?: RevealShape;
}

type ViewTransitionDoc = Document & { startViewTransition?(cb: () => void): { ready: Promise<void> } };

export function switchTheme(target: Theme, { origin = 'centre', shape = 'circle' }: SwitchOptions = {}): Theme {
  const store = useAppThemeStore.getState();
  const doc = document as ViewTransitionDoc;
  const reduce = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  if (target === store.theme) return target;
  if (!doc.startViewTransition || reduce) {
    store.setTheme(target);
    return target;
  }
  const w = window.innerWidth;
  const h = window.innerHeight;
  const { x, y } = origin === 'centre' ? { x: w / 2, y: h / 2 } : origin;
  const radius = Math.hypot(Math.max(x, w - x), Math.max(y, h - y));
  const transition = doc.startViewTransition(() => store.setTheme(target));
  transition.ready
    .then(() => {
      document.documentElement.animate(
        { clipPath: clipFrames(shape, x, y, radius) },
        {
          duration: DURATION,
          easing: shape === 'star' ? 'linear' : 'ease-in-out',
          pseudoElement: '::view-transition-new(root)',
        },
      );
    })
    .catch(() => {
      /* the change already happened; only the animation was skipped */
    });
  return target;
}

// For controls that pass a target: reveals from the window centre.
export function useThemeSwitch() {
  return (target: Theme) => switchTheme(target);
}

export interface ThemeSwitchProps {
  target?: Theme;
  fromCentre?: boolean;
  shape?: RevealShape;
  onSwitched?: (theme: Theme) => void;
  className?: string;
  children?: ReactNode;
}

export function ThemeSwitch({ target, fromCentre, shape, onSwitched, className, children }: ThemeSwitchProps) {
  const theme = useAppThemeStore((s) => s.theme);
  const next: Theme = target ?? (theme === 'dark' ? 'light' : 'dark');
  const label = target === undefined && !theme ? '切换主题' : next === 'light' ? '切换到浅色主题' : '切换到深色主题';
  return (
    <Button
      type="text"
      shape="circle"
      className={className}
      aria-label={label}
      icon={
        children ? undefined : next === 'light' ? (
          <SunOutlined />
        ) : next === 'dark' ? (
          <MoonOutlined />
        ) : (
          <BulbOutlined />
        )
      }
      onClick={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        const origin = fromCentre ? 'centre' : { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        // switched first: an absent onSwitched would skip evaluating its argument
        const switched = switchTheme(next, { origin, shape });
        onSwitched?.(switched);
      }}
    >
      {children}
    </Button>
  );
}

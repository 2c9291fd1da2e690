// What the canvas views share: the palette of both themes, a colour helper, and the UI kit themed
// from the palette for panels shown over the canvas.
import { ConfigProvider } from 'antd';
import { createContext, useContext, useMemo, type ReactNode } from 'react';

export type Theme = 'light' | 'dark';

// The themes the canvas is drawn in, given by the page: the canvas theme for the palette, and
// the application's theme with its switch for the appearance menu.
export interface CanvasThemeState {
  theme: Theme;
  appTheme: Theme;
  switchTheme: (target: Theme) => void;
}

export const CanvasThemeContext = createContext<CanvasThemeState>({
  theme: 'light',
  appTheme: 'light',
  switchTheme: () => undefined,
});

export function useCanvasTheme(): CanvasThemeState {
  return useContext(CanvasThemeContext);
}

export interface CanvasPalette {
  canvas: { background: string; dot: string; line: string; selectionStroke: string; selectionFill: string };
  node: {
    label: string;
    fill: string;
    panel: string;
    stroke: string;
    activeStroke: string;
    placeholder: string;
    text: string;
    muted: string;
    faint: string;
  };
  toolbar: {
    panel: string;
    popover: string;
    border: string;
    item: string;
    itemHover: string;
    activeBg: string;
    activeText: string;
  };
}

export const canvasPalette: Record<Theme, CanvasPalette> = {
  light: {
    canvas: {
      background: '#eeedf8',
      dot: '#cfcbe6',
      line: 'rgba(122,116,178,.14)',
      selectionStroke: '#8b89f3',
      selectionFill: 'rgba(139,137,243,.12)',
    },
    node: {
      label: '#625f80',
      fill: '#f4f3fb',
      panel: 'rgba(255,255,255,.86)',
      stroke: 'rgba(122,116,178,.18)',
      activeStroke: '#8b89f3',
      placeholder: '#a8a5c4',
      text: '#1a1830',
      muted: '#827f9f',
      faint: '#a8a5c4',
    },
    toolbar: {
      panel: 'rgba(255,255,255,.94)',
      popover: 'rgba(253,252,255,.97)',
      border: 'rgba(255,255,255,.9)',
      item: '#4a4767',
      itemHover: 'rgba(127,126,240,.10)',
      activeBg: 'rgba(127,126,240,.16)',
      activeText: '#5a54c7',
    },
  },
  dark: {
    canvas: {
      background: '#121022',
      dot: 'rgba(190,186,255,.16)',
      line: 'rgba(190,186,255,.08)',
      selectionStroke: '#9b99ff',
      selectionFill: 'rgba(155,153,255,.16)',
    },
    node: {
      label: '#c2bfdc',
      fill: '#24213d',
      panel: 'rgba(32,29,56,.9)',
      stroke: 'rgba(190,186,255,.16)',
      activeStroke: '#9b99ff',
      placeholder: '#a09dbf',
      text: '#f1f0fb',
      muted: '#c2bfdc',
      faint: '#6f6c90',
    },
    toolbar: {
      panel: 'rgba(32,29,56,.94)',
      popover: 'rgba(30,27,52,.97)',
      border: 'rgba(190,186,255,.14)',
      item: '#c2bfdc',
      itemHover: 'rgba(155,153,255,.14)',
      activeBg: 'rgba(155,153,255,.22)',
      activeText: '#ffffff',
    },
  },
};

const HEX6 = /^#[0-9a-fA-F]{6}$/;
const RGB = /^rgba?\(\s*([-+\d.]+)\s*,\s*([-+\d.]+)\s*,\s*([-+\d.]+)\s*(?:,\s*([-+\d.]+)\s*)?\)$/;

// The colour with two hexadecimal alpha digits applied; colours of other forms come back as given.
export function withAlpha(colour: string, alphaHex: string): string {
  if (HEX6.test(colour)) return colour + alphaHex;
  const m = RGB.exec(colour.trim());
  const digits = parseInt(alphaHex, 16);
  if (!m || !Number.isFinite(digits)) return colour;
  const own = m[4] === undefined ? 1 : Number(m[4]);
  const alpha = Math.round(own * (digits / 255) * 1000) / 1000;
  return `rgba(${m[1]},${m[2]},${m[3]},${alpha})`;
}

// The same colour without see-through: a panel that holds text must not show the nodes behind it.
export function solid(colour: string): string {
  const m = RGB.exec(colour.trim());
  if (m) return `rgb(${m[1]},${m[2]},${m[3]})`;
  return /^#[0-9a-fA-F]{8}$/.test(colour) ? colour.slice(0, 7) : colour;
}

const kebab = (name: string) => name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());

// The palette as custom properties ("--qf-node-text", …) for the editor's style sheets, with the
// opaque backgrounds of its tool bars and of the panels and menus over the canvas.
export function paletteProperties(p: CanvasPalette): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [group, tokens] of Object.entries(p))
    for (const [name, value] of Object.entries(tokens as Record<string, string>))
      out[`--qf-${group}-${kebab(name)}`] = value;
  out['--qf-toolbar-surface'] = solid(p.toolbar.panel);
  out['--qf-elevated'] = solid(p.toolbar.popover);
  return out;
}

export function usePalette(): CanvasPalette {
  return canvasPalette[useCanvasTheme().theme];
}

// Panels over the canvas: the UI kit in the palette's colours, inside the application's theme.
export function CanvasKitTheme({ children }: { children: ReactNode }) {
  const p = usePalette();
  const theme = useMemo(
    () => ({
      token: {
        colorBgContainer: solid(p.toolbar.popover),
        colorBgElevated: solid(p.toolbar.popover),
        colorBorder: p.node.stroke,
        colorPrimary: p.node.activeStroke,
        colorText: p.node.text,
        colorTextLightSolid: p.node.panel,
      },
      components: {
        // the kit's light solid text is the panel colour, which a dark tooltip would hide in the
        // dark theme: tooltips take the text colour as their ground instead
        Tooltip: { colorBgSpotlight: p.node.text, colorTextLightSolid: solid(p.toolbar.popover) },
        Button: {
          defaultBg: solid(p.toolbar.popover),
          defaultBorderColor: p.node.stroke,
          defaultColor: p.node.text,
        },
      },
    }),
    [p],
  );
  return <ConfigProvider theme={theme}>{children}</ConfigProvider>;
}

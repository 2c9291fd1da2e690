import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { App as AntApp, ConfigProvider, theme as antTheme, type ThemeConfig } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import { useEffect, useLayoutEffect, useMemo, type ReactNode } from 'react';
import { applyTheme, useAppThemeStore, type Theme } from '../stores/app_theme_store';
import { useThemeStore } from '../stores/theme_store';
import { installPlatformModelSync } from '../generation/platform_sync';
import { CanvasThemeContext, canvasPalette, paletteProperties } from '../canvas/canvas_theme';
import { switchTheme } from './ThemeSwitch';

dayjs.locale('zh-cn');

const PALETTE = {
  light: {
    primary: '#7f7ef0',
    primaryHover: '#9391f6',
    primaryActive: '#6a67e2',
    text: '#1a1830',
    text2: '#625f80',
    text3: '#827f9f',
    border: 'rgba(122,116,178,0.18)',
    border2: 'rgba(122,116,178,0.12)',
    layout: '#efeef8',
    container: '#ffffff',
    elevated: '#ffffff',
    hover: '#f1f0f9',
    active: '#ebe9fb',
    selected: '#e8e6ff',
    danger: '#e5527a',
    shadow: '0 24px 48px -20px rgba(70,62,150,0.28), 0 4px 12px -4px rgba(70,62,150,0.10)',
    focus: 'rgba(127,126,240,0.16)',
    segmented: '#ffffff',
  },
  dark: {
    primary: '#9391ff',
    primaryHover: '#a8a6ff',
    primaryActive: '#7f7df0',
    text: '#f1f0fb',
    text2: '#c2bfdc',
    text3: '#a09dbf',
    border: 'rgba(180,176,255,0.16)',
    border2: 'rgba(180,176,255,0.10)',
    layout: '#121022',
    container: '#1d1a33',
    elevated: '#201d38',
    hover: '#24213d',
    active: '#2c2850',
    selected: '#322d5c',
    danger: '#f0648b',
    shadow: '0 24px 52px -20px rgba(0,0,0,0.7), 0 4px 12px -4px rgba(0,0,0,0.4)',
    focus: 'rgba(147,145,255,0.22)',
    segmented: '#322d5c',
  },
};

export const FONT_FAMILY =
  '"Outfit Variable", "PingFang SC", "HarmonyOS Sans SC", "Microsoft YaHei", system-ui, sans-serif';

export function themeConfig(theme: Theme): ThemeConfig {
  const p = PALETTE[theme];
  const fills = { optionActiveBg: p.hover, optionSelectedBg: p.selected };
  return {
    algorithm: theme === 'dark' ? antTheme.darkAlgorithm : antTheme.defaultAlgorithm,
    cssVar: { key: theme === 'dark' ? 'driftboard-dark' : 'driftboard-light' },
    token: {
      colorPrimary: p.primary,
      colorPrimaryHover: p.primaryHover,
      colorPrimaryActive: p.primaryActive,
      colorText: p.text,
      colorTextSecondary: p.text2,
      colorTextTertiary: p.text3,
      colorBorder: p.border,
      colorBorderSecondary: p.border2,
      colorBgLayout: p.layout,
      colorBgContainer: p.container,
      colorBgElevated: p.elevated,
      colorFillTertiary: p.hover,
      colorFillSecondary: p.active,
      colorFill: p.selected,
      colorError: p.danger,
      boxShadow: p.shadow,
      fontFamily: FONT_FAMILY,
      borderRadius: 12,
      borderRadiusSM: 10,
      borderRadiusLG: 20,
      borderRadiusXS: 6,
      controlHeight: 36,
      motionDurationMid: '0.22s',
      colorTextLightSolid: '#ffffff',
    },
    components: {
      Button: {
        borderRadius: 999,
        borderRadiusLG: 999,
        borderRadiusSM: 999,
        fontWeight: 500,
        primaryShadow: '0 8px 20px -8px rgba(126,104,238,0.6)',
      },
      Input: { activeShadow: `0 0 0 3px ${p.focus}` },
      InputNumber: { activeShadow: `0 0 0 3px ${p.focus}` },
      Select: fills,
      Menu: { itemHoverBg: p.hover, itemActiveBg: p.active, itemSelectedBg: p.selected, itemBorderRadius: 12 },
      Table: { rowHoverBg: p.hover, rowSelectedBg: p.selected, rowSelectedHoverBg: p.active },
      Dropdown: { borderRadiusLG: 18, paddingXXS: 8 },
      Popover: { borderRadiusLG: 22 },
      Modal: { borderRadiusLG: 28, contentBg: p.elevated, headerBg: 'transparent', titleFontSize: 18 },
      Drawer: { colorBgElevated: p.elevated },
      Segmented: { borderRadius: 999, borderRadiusSM: 999, itemSelectedBg: p.segmented },
      Tabs: { inkBarColor: p.primary, itemHoverColor: p.primary },
      Tag: { borderRadiusSM: 999 },
      Card: { borderRadiusLG: 24 },
      Tooltip: { borderRadius: 10 },
      Progress: { defaultColor: p.primary },
      Switch: { colorPrimary: p.primary },
    },
  };
}

// Every custom property the style sheets may read, for one theme: the canvas palette and the
// application's danger colour.
export function themeProperties(theme: Theme): Record<string, string> {
  return { ...paletteProperties(canvasPalette[theme]), '--qf-danger': PALETTE[theme].danger };
}

export const queryClient = new QueryClient({
  defaultOptions: { queries: { staleTime: 30_000, retry: false, refetchOnWindowFocus: false } },
});

export function overlayContainer(): HTMLElement {
  return document.querySelector<HTMLElement>('.canvas-root') ?? document.body;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const theme = useThemeStore((s) => s.theme);
  useEffect(() => applyTheme(theme), [theme]);
  // on the root, so menus and pop-ups put into the body take the theme too
  useLayoutEffect(() => {
    const style = document.documentElement.style;
    for (const [name, value] of Object.entries(themeProperties(theme))) style.setProperty(name, value);
  }, [theme]);
  useEffect(() => installPlatformModelSync(), []);
  const config = useMemo(() => themeConfig(theme), [theme]);
  const appTheme = useAppThemeStore((s) => s.theme);
  const canvasTheme = useMemo(
    () => ({ theme, appTheme, switchTheme: (t: Theme) => void switchTheme(t) }),
    [theme, appTheme],
  );
  return (
    // Button texts stay as written: no blank put between two Chinese characters.
    <ConfigProvider
      locale={zhCN}
      theme={config}
      getPopupContainer={overlayContainer}
      button={{ autoInsertSpace: false }}
    >
      <QueryClientProvider client={queryClient}>
        <AntApp style={{ height: '100%' }}>
          <CanvasThemeContext.Provider value={canvasTheme}>{children}</CanvasThemeContext.Provider>
        </AntApp>
      </QueryClientProvider>
    </ConfigProvider>
  );
}

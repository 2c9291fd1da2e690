// Compact buttons that show a one-line summary of a mode's settings and open its panel in a
// popover.
import { Button, theme } from 'antd';
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { audioSummary, textSummary } from './audio_text_rules';
import { AudioSettingsPanel } from './AudioSettingsPanel';
import { imageSummary } from './image_rules';
import { ImageSettingsPanel, type ImageSettingsPanelProps } from './ImageSettingsPanel';
import { POPOVER_WIDTH, popoverBox, type PopoverBox, type PopoverSide } from './popover_box';
import type { SettingsChangeHandler, SettingsConfig } from './settings_types';
import { TextSettingsPanel } from './TextSettingsPanel';
import { VideoSettingsPanel } from './VideoSettingsPanel';
import { videoSummary } from './video_rules';

interface ButtonProps {
  placement?: PopoverSide;
  onOpenChange?: (open: boolean) => void;
}

export function SettingsButton({
  summary,
  placement = 'bottom',
  onOpenChange,
  children,
}: ButtonProps & { summary: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [box, setBox] = useState<PopoverBox | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const { token } = theme.useToken();
  const report = useRef(onOpenChange);
  useLayoutEffect(() => {
    report.current = onOpenChange;
  });
  const toggle = useCallback((next: boolean) => {
    setOpen(next);
    report.current?.(next);
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const r = button.current?.getBoundingClientRect();
      if (r) setBox(popoverBox(r, { width: window.innerWidth, height: window.innerHeight }, placement));
    };
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (button.current?.contains(target) || popover.current?.contains(target))) return;
      toggle(false);
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open, placement, toggle]);

  return (
    <>
      <Button ref={button} size="small" aria-expanded={open} onClick={() => toggle(!open)}>
        {summary}
      </Button>
      {open && box
        ? createPortal(
            <div
              ref={popover}
              role="dialog"
              data-canvas-no-zoom=""
              className="gen-settings-popover"
              style={{
                position: 'fixed',
                left: box.left,
                top: box.top,
                bottom: box.bottom,
                width: POPOVER_WIDTH,
                maxHeight: box.maxHeight,
                background: token.colorBgElevated,
                boxShadow: token.boxShadowSecondary,
                borderRadius: token.borderRadiusLG,
              }}
            >
              {children}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

interface PanelButtonProps extends ButtonProps {
  config: SettingsConfig;
  onChange: SettingsChangeHandler;
}

export function ImageSettingsButton({ placement, onOpenChange, ...panel }: ButtonProps & ImageSettingsPanelProps) {
  return (
    <SettingsButton summary={imageSummary(panel.config, panel.model)} placement={placement} onOpenChange={onOpenChange}>
      <ImageSettingsPanel {...panel} showTitle />
    </SettingsButton>
  );
}

export function VideoSettingsButton({ placement, onOpenChange, ...panel }: PanelButtonProps & { model?: string }) {
  return (
    <SettingsButton summary={videoSummary(panel.config)} placement={placement} onOpenChange={onOpenChange}>
      <VideoSettingsPanel {...panel} showTitle />
    </SettingsButton>
  );
}

export function AudioSettingsButton({ placement, onOpenChange, ...panel }: PanelButtonProps) {
  return (
    <SettingsButton summary={audioSummary(panel.config)} placement={placement} onOpenChange={onOpenChange}>
      <AudioSettingsPanel {...panel} showTitle />
    </SettingsButton>
  );
}

export function TextSettingsButton({ placement, onOpenChange, ...panel }: PanelButtonProps) {
  return (
    <SettingsButton summary={textSummary(panel.config)} placement={placement} onOpenChange={onOpenChange}>
      <TextSettingsPanel {...panel} showTitle />
    </SettingsButton>
  );
}

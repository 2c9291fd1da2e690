// The 3D preview with its loading and failure overlay; it mounts only while on screen and
// while a viewer slot is free.
import { CodeSandboxOutlined } from '@ant-design/icons';
import { useEffect, useRef, useState } from 'react';
import type { ModelFormat } from './format';
import { mountViewer, type ViewerHandle } from './viewer_core';
import { acquireViewerSlot } from './viewer_slots';

export const LOADING_MODEL = '加载 3D 模型…';
export const PREVIEW_FAILED = '预览失败:';
export const MODEL_LOAD_FAILED = '模型加载失败';
// how long a viewer that left the screen keeps its drawing
export const OFF_SCREEN_KEEP_MS = 2000;

export interface ModelViewerProps {
  url: string;
  format?: ModelFormat;
  headers?: Record<string, string>;
  autoRotate?: boolean;
  interactive?: boolean;
  background?: string;
}

type ViewState = { key: string; kind: 'ready' } | { key: string; kind: 'error'; message: string };

export function ModelViewer(p: ModelViewerProps) {
  const host = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(() => typeof IntersectionObserver === 'undefined');
  const [state, setState] = useState<ViewState | null>(null);
  const autoRotate = p.autoRotate ?? true;
  const interactive = p.interactive ?? true;
  const headersKey = JSON.stringify(p.headers ?? {});
  const key = JSON.stringify([p.url, p.format, headersKey, autoRotate, interactive, p.background]);

  useEffect(() => {
    const el = host.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    // Off screen, the drawing goes only after a while: a view passing by, or a layout moving the
    // node out and back, would otherwise load the model again each time.
    let away: ReturnType<typeof setTimeout> | undefined;
    const io = new IntersectionObserver((entries) => {
      clearTimeout(away);
      if (entries.some((e) => e.isIntersecting)) setVisible(true);
      else away = setTimeout(() => setVisible(false), OFF_SCREEN_KEEP_MS);
    });
    io.observe(el);
    return () => {
      clearTimeout(away);
      io.disconnect();
    };
  }, []);

  useEffect(() => {
    const el = host.current;
    if (!el || !visible) return;
    let handle: ViewerHandle | null = null;
    // A disposed viewer's load still settles; only this mount's outcome may show.
    let live = true;
    const headers = JSON.parse(headersKey) as Record<string, string>;
    const release = acquireViewerSlot(() => {
      handle = mountViewer(el, {
        url: p.url,
        format: p.format,
        headers,
        autoRotate,
        interactive,
        background: p.background,
      });
      handle.ready.then(
        () => {
          if (live) setState({ key, kind: 'ready' });
        },
        (err: unknown) => {
          if (live) setState({ key, kind: 'error', message: err instanceof Error ? err.message : '' });
        },
      );
    });
    return () => {
      live = false;
      handle?.dispose();
      release();
      // the drawing went with the handle: loading again until a new one is drawn
      setState(null);
    };
  }, [visible, key, p.url, p.format, headersKey, autoRotate, interactive, p.background]);

  const shown = state?.key === key ? state : null;
  return (
    <div
      ref={host}
      className="model-viewer"
      data-model-viewer={shown?.kind ?? 'loading'}
      style={{ pointerEvents: interactive ? undefined : 'none' }}
    >
      {shown?.kind === 'ready' ? null : (
        <div className="model-viewer-overlay">
          {shown?.kind === 'error' ? (
            <>
              <CodeSandboxOutlined />
              <span>{PREVIEW_FAILED + (shown.message || MODEL_LOAD_FAILED)}</span>
            </>
          ) : (
            <>
              <span className="node-spinner" aria-hidden />
              <span>{LOADING_MODEL}</span>
            </>
          )}
        </div>
      )}
    </div>
  );
}

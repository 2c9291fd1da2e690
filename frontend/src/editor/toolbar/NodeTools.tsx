// The toolbar node's floating tool bar and the dialogs its buttons open, carried out on the
// editor's commands and media actions.
import { Modal } from 'antd';
import { memo, useCallback, useRef, useState } from 'react';
import { NodeType, type CanvasNode, type Viewport } from '../../canvas/types';
import { AngleDialog } from '../../image_tools/AngleDialog';
import { CropDialog } from '../../image_tools/CropDialog';
import { MaskEditDialog } from '../../image_tools/MaskEditDialog';
import { NodeInfoDialog } from '../../image_tools/NodeInfoDialog';
import { SplitDialog } from '../../image_tools/SplitDialog';
import { UpscaleDialog } from '../../image_tools/UpscaleDialog';
import type { MediaActions } from '../actions/media_actions';
import type { Box } from '../geometry';
import { usePluginToolbarItems } from '../../plugins/plugin_toolbar';
import { NodeToolbar } from './NodeToolbar';
import type { ToolbarButton } from './toolbar_rules';

export const SUPER_RESOLVE_TITLE = 'AI 超分';
export const DETAILS_TITLE = '图片详情';

type DialogKind = 'info' | 'crop' | 'split' | 'upscale' | 'maskEdit' | 'angle' | 'superResolve' | 'view';

export interface NodeToolsProps {
  node: CanvasNode | undefined;
  nodes: readonly CanvasNode[];
  viewport: Viewport;
  plane?: Box;
  hidden: boolean;
  media: MediaActions;
  // buttons whose commands this editor does not offer
  omit?: ReadonlySet<string>;
  onKeep: (nodeId: string | null) => void;
  onDelete: (nodeId: string) => void;
  onRetry: (nodeId: string) => void;
  onTogglePanel: (nodeId: string) => void;
  onOpenPanel: (nodeId: string) => void;
  onGenerate: (nodeId: string) => void;
  onPatch: (nodeId: string, change: (n: CanvasNode) => CanvasNode) => void;
  // the file picker and the resource picker, each targeted at the node
  onUpload: (nodeId: string) => void;
  onResource: (nodeId: string) => void;
}

const NO_EXTRA: ToolbarButton[] = [];
const FONT_MIN = 10;
const FONT_MAX = 32;

function fontStep(n: CanvasNode, d: number): CanvasNode {
  const now = typeof n.metadata?.fontSize === 'number' ? n.metadata.fontSize : 14;
  return { ...n, metadata: { ...n.metadata, fontSize: Math.min(FONT_MAX, Math.max(FONT_MIN, now + d)) } };
}

// Switching free resizing off on an image restores its aspect ratio about its vertical centre.
export function toggledFreeResize(n: CanvasNode): CanvasNode {
  const on = n.metadata?.freeResize !== true;
  const next = { ...n, metadata: { ...n.metadata, freeResize: on } };
  if (on || n.type !== NodeType.Image) return next;
  const m = n.metadata ?? {};
  const w = typeof m.naturalWidth === 'number' && m.naturalWidth > 0 ? m.naturalWidth : n.width;
  const h = typeof m.naturalHeight === 'number' && m.naturalHeight > 0 ? m.naturalHeight : n.height || 1;
  const height = n.width / (w / h);
  return { ...next, height, position: { x: n.position.x, y: n.position.y - (height - n.height) / 2 } };
}

// Drawn again when the tool bar's node, the node list, the view or an open dialog changes; the
// dialogs apart, only when theirs does (the editor renders on every frame of a gesture).
export const NodeTools = memo(function NodeTools(props: NodeToolsProps) {
  const { node, nodes, media } = props;
  const [dialog, setDialog] = useState<{ kind: DialogKind; nodeId: string } | null>(null);
  const target = dialog ? nodes.find((n) => n.id === dialog.nodeId) : undefined;
  const close = useCallback(() => setDialog(null), []);

  const act = (id: string, n: CanvasNode) => {
    switch (id) {
      case 'info':
      case 'crop':
      case 'split':
      case 'upscale':
      case 'maskEdit':
      case 'angle':
      case 'superResolve':
      case 'view':
        return setDialog({ kind: id, nodeId: n.id });
      case 'delete':
        return props.onDelete(n.id);
      case 'retry':
        return props.onRetry(n.id);
      case 'edit':
      case 'config':
        return props.onTogglePanel(n.id);
      case 'editText':
        return props.onOpenPanel(n.id);
      case 'generate':
        return props.onGenerate(n.id);
      case 'decreaseFont':
        return props.onPatch(n.id, (x) => fontStep(x, -2));
      case 'increaseFont':
        return props.onPatch(n.id, (x) => fontStep(x, 2));
      case 'resize':
        return props.onPatch(n.id, toggledFreeResize);
      case 'download':
        return void media.download(n.id);
      case 'saveAsset':
        return void media.saveAsset(n.id);
      case 'copyPrompt':
        return void media.copyPrompt(n.id);
      case 'reversePrompt':
        return media.reversePrompt(n.id);
      case 'tailFrameNextShot':
        return void media.tailFrame(n.id);
      case 'uploadImage':
      case 'uploadVideo':
      case 'uploadAudio':
      case 'replace':
        return props.onUpload(n.id);
      case 'importResource':
        return props.onResource(n.id);
    }
  };

  // the tool bar is drawn again only for what it shows: the same handler each time, and no new
  // empty list when no plugin adds a button
  const actRef = useRef(act);
  actRef.current = act;
  const onAction = useCallback((id: string, n: CanvasNode) => actRef.current(id, n), []);
  const plugged: ToolbarButton[] = usePluginToolbarItems(node);
  const extra = plugged.length ? plugged : NO_EXTRA;
  return (
    <>
      {node && !props.hidden ? (
        <NodeToolbar
          node={node}
          viewport={props.viewport}
          plane={props.plane}
          extraTools={extra}
          omit={props.omit}
          onAction={onAction}
          onKeep={props.onKeep}
        />
      ) : null}
      <ToolDialogs dialog={dialog?.kind} target={target} media={media} close={close} />
    </>
  );
});

const ToolDialogs = memo(function ToolDialogs({
  dialog,
  target,
  media,
  close,
}: {
  dialog: DialogKind | undefined;
  target: CanvasNode | undefined;
  media: MediaActions;
  close: () => void;
}) {
  const image = typeof target?.metadata?.content === 'string' ? target.metadata.content : '';
  const open = (kind: DialogKind) => !!target && dialog === kind;
  return (
    <>
      <NodeInfoDialog node={dialog === 'info' ? target : undefined} open={open('info')} onClose={close} />
      <CropDialog
        image={image}
        open={open('crop')}
        onClose={close}
        onConfirm={(rect) => {
          if (!target) return;
          void media.crop(target.id, rect).then((ok) => {
            if (ok) close();
          });
        }}
      />
      <SplitDialog
        image={image}
        open={open('split')}
        onClose={close}
        onConfirm={(s) => {
          if (!target) return;
          close();
          void media.split(target.id, s);
        }}
      />
      <UpscaleDialog
        image={image}
        open={open('upscale')}
        onClose={close}
        onConfirm={(s) => {
          if (!target) return;
          close();
          void media.upscale(target.id, s);
        }}
      />
      <MaskEditDialog
        image={image}
        open={open('maskEdit')}
        onClose={close}
        onConfirm={(r) => {
          if (!target) return;
          close();
          void media.maskEdit(target.id, r.prompt, r.maskDataUrl);
        }}
      />
      <AngleDialog
        image={image}
        open={open('angle')}
        onClose={close}
        onConfirm={(a) => {
          if (!target) return;
          close();
          void media.angle(target.id, a);
        }}
      />
      <Modal open={open('superResolve')} title={SUPER_RESOLVE_TITLE} footer={null} onCancel={close} centered>
        暂未实现
      </Modal>
      <Modal
        open={open('view')}
        title={DETAILS_TITLE}
        footer={null}
        onCancel={close}
        centered
        width="auto"
        styles={{ body: { maxWidth: '70vw', maxHeight: '80vh' } }}
      >
        {image ? (
          <img
            src={image}
            alt={target?.title || '图片'}
            style={{ maxWidth: '70vw', maxHeight: '80vh', objectFit: 'contain', display: 'block' }}
          />
        ) : null}
      </Modal>
    </>
  );
});

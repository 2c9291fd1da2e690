// What the select tool draws: the marquee, the group a drag would drop into, the connection
// create menu and the node chooser.
import { AppstoreOutlined, CloseOutlined } from '@ant-design/icons';
import { isValidElement, memo, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { allNodeTypes } from '../../canvas/node_types';
import { NodeType, type Point, type Viewport } from '../../canvas/types';
import { useLiveBox } from '../../canvas/surface/live_gesture';
import type { Box } from '../geometry';
import { menuInPlane } from '../visible_plane';

export const CREATE_MENU_TITLE = '引用该节点生成';
export const CHOOSER_TITLE = '选择节点';
export const CLOSE_LABEL = '关闭';

export const CREATE_ENTRIES: ReadonlyArray<{ type: string; label: string; description?: string }> = [
  { type: NodeType.Text, label: '文本生成', description: '脚本、广告词、品牌文案' },
  { type: NodeType.Image, label: '图片生成' },
  { type: NodeType.Video, label: '视频生成' },
  { type: NodeType.Audio, label: '音频参考' },
  { type: NodeType.Config, label: '配置节点', description: '模型、尺寸、数量和输入顺序' },
];

// The marquee in world units, inside the transformed layer: one rectangle of a fixed-size
// drawing painted above the nodes, so a move changes no box the layer lays out (a box resized in
// the layer laid out the layer with every card in it, on every move). It is given no layer of its
// own: nodes painted over a layer become layers too, and a sweep would cut the page into new
// layers on every frame. Its stroke stays one screen pixel wide at any zoom.
export const MarqueeBox = memo(function MarqueeBox() {
  // the box follows the live gesture: a move draws this alone
  const box = useLiveBox();
  if (!box) return null;
  return (
    <svg className="canvas-tool-marquee" width="1" height="1" aria-hidden>
      <rect data-tool-box="marquee" x={box.x} y={box.y} width={box.width} height={box.height} />
    </svg>
  );
});

// A box in world units, drawn inside the transformed layer.
export const WorldBox = memo(function WorldBox({ box, kind }: { box: Box; kind: 'drop-group' }) {
  return (
    <div
      className={`canvas-tool-${kind}`}
      data-tool-box={kind}
      aria-hidden
      style={{ transform: `translate(${box.x}px, ${box.y}px)`, width: box.width, height: box.height }}
    />
  );
});

// Opened with its corner at the point, then flipped or moved into the uncovered plane once its
// size is known.
function Popup({
  at,
  viewport,
  plane,
  title,
  onClose,
  marker,
  children,
}: {
  at: Point;
  viewport: Viewport;
  plane?: Box;
  title: string;
  onClose: () => void;
  marker: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) setSize({ width: el.offsetWidth, height: el.offsetHeight });
  }, [children]);
  const corner = { x: at.x * viewport.k + viewport.x, y: at.y * viewport.k + viewport.y };
  const { x: left, y: top } = plane && size ? menuInPlane(corner, size, plane) : corner;
  return (
    <div
      ref={ref}
      className="canvas-tool-menu"
      {...{ [marker]: '' }}
      data-canvas-no-zoom=""
      role="menu"
      aria-label={title}
      style={{ left, top }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <div className="canvas-tool-menu-head">
        <span>{title}</span>
        <button type="button" aria-label={CLOSE_LABEL} onClick={onClose}>
          <CloseOutlined />
        </button>
      </div>
      {children}
    </div>
  );
}

export function CreateMenu(props: {
  at: Point;
  viewport: Viewport;
  plane?: Box;
  onChoose: (type: string) => void;
  onClose: () => void;
}) {
  return (
    <Popup
      at={props.at}
      viewport={props.viewport}
      plane={props.plane}
      title={CREATE_MENU_TITLE}
      onClose={props.onClose}
      marker="data-connection-create-menu"
    >
      {CREATE_ENTRIES.map((e) => (
        <button key={e.type} type="button" role="menuitem" onClick={() => props.onChoose(e.type)}>
          <span className="canvas-tool-menu-label">{e.label}</span>
          {e.description ? <span className="canvas-tool-menu-desc">{e.description}</span> : null}
        </button>
      ))}
    </Popup>
  );
}

// A plugin gives its icon as text (an emoji or a letter); a built-in type as an element. A type
// without one shows a plain mark, so the titles stay in one column.
function chooserIcon(icon: unknown): ReactNode {
  if (isValidElement(icon) || (typeof icon === 'string' && icon.trim())) return icon as ReactNode;
  return <AppstoreOutlined />;
}

export function NodeChooser(props: {
  at: Point;
  viewport: Viewport;
  plane?: Box;
  onChoose: (type: string) => void;
  onClose: () => void;
}) {
  const types = allNodeTypes().filter((d) => d.showInCreateMenu !== false);
  return (
    <Popup
      at={props.at}
      viewport={props.viewport}
      plane={props.plane}
      title={CHOOSER_TITLE}
      onClose={props.onClose}
      marker="data-node-chooser"
    >
      {types.map((d) => (
        <button
          key={d.type}
          type="button"
          role="menuitem"
          className="canvas-chooser-entry"
          data-node-type={d.type}
          onClick={() => props.onChoose(d.type)}
        >
          <span className="canvas-tool-menu-icon" aria-hidden>
            {chooserIcon(d.icon)}
          </span>
          <span className="canvas-tool-menu-label">{d.title}</span>
          {d.description ? <span className="canvas-tool-menu-desc">{d.description}</span> : null}
        </button>
      ))}
    </Popup>
  );
}

// Which buttons a node's floating toolbar offers, where it sits, and the stored choice of image
// quick tools.
import { browserStorage } from '../../host/browser_storage';
import { NodeType, type CanvasNode, type Viewport } from '../../canvas/types';

export const QUICK_TOOLS_KEY = 'canvas-image-quick-tools-v6';
export const TOOLBAR_GAP = 14;

export interface ToolbarButton {
  id: string;
  label: string;
  tooltip: string;
  danger?: boolean;
  active?: boolean;
  // extra tools (plugin items) bring their own icon text and click
  icon?: string;
  onClick?: () => void;
}

interface QuickTool {
  id: string;
  on: boolean;
  label: (n: CanvasNode) => string;
  tooltip: (n: CanvasNode) => string;
}

const fixed = (s: string) => () => s;
const freeResize = (n: CanvasNode) => n.metadata?.freeResize === true;

export const QUICK_TOOLS: readonly QuickTool[] = [
  { id: 'copyPrompt', on: true, label: fixed('复制提示词'), tooltip: fixed('复制生成该图片的提示词') },
  { id: 'reversePrompt', on: true, label: fixed('反推提示词'), tooltip: fixed('创建反推提示词的文本和配置节点') },
  { id: 'replace', on: true, label: fixed('替换图片'), tooltip: fixed('替换图片') },
  {
    id: 'resize',
    on: false,
    label: (n) => (freeResize(n) ? '自由比例' : '锁比例'),
    tooltip: (n) => (freeResize(n) ? '切换为等比缩放' : '切换为自由比例'),
  },
  { id: 'maskEdit', on: true, label: fixed('局部编辑'), tooltip: fixed('添加蒙版遮罩后局部修改') },
  { id: 'crop', on: true, label: fixed('裁剪'), tooltip: fixed('裁剪并生成新节点') },
  { id: 'split', on: true, label: fixed('切图'), tooltip: fixed('按行列切分图片') },
  { id: 'upscale', on: true, label: fixed('放大'), tooltip: fixed('放大图片分辨率') },
  { id: 'superResolve', on: false, label: fixed('超分'), tooltip: fixed('AI 超分') },
  { id: 'angle', on: false, label: fixed('多角度'), tooltip: fixed('生成角度') },
  { id: 'view', on: true, label: fixed('查看大图'), tooltip: fixed('查看图片详情') },
];

export const MORE_BUTTON: ToolbarButton = { id: 'more', label: '更多', tooltip: '配置快捷工具' };
export const COPY_PROMPT_DONE = '提示词已复制';
export const COPY_PROMPT_EMPTY = '暂无可复制的提示词';

const DEFAULT_IDS = [
  'info',
  'delete',
  'saveAsset',
  'download',
  'edit',
  ...QUICK_TOOLS.filter((t) => t.on).map((t) => t.id),
];

export interface QuickToolPreference {
  ids: string[];
  showLabels: boolean;
}

export function defaultPreference(): QuickToolPreference {
  return { ids: [...DEFAULT_IDS], showLabels: true };
}

// The stored choice; unreadable JSON removes the key. Order comes from the button list, not here.
export function readPreference(storage = browserStorage): QuickToolPreference {
  const raw = storage.getItem(QUICK_TOOLS_KEY);
  if (raw == null) return defaultPreference();
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    storage.removeItem(QUICK_TOOLS_KEY);
    return defaultPreference();
  }
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
  if (Array.isArray(v)) return { ids: texts(v), showLabels: true };
  if (v && typeof v === 'object') {
    const o = v as { ids?: unknown; showLabels?: unknown };
    return { ids: texts(o.ids), showLabels: o.showLabels !== false };
  }
  storage.removeItem(QUICK_TOOLS_KEY);
  return defaultPreference();
}

export function writePreference(p: QuickToolPreference, storage = browserStorage): void {
  storage.setItem(QUICK_TOOLS_KEY, JSON.stringify({ ids: p.ids, showLabels: p.showLabels }));
}

const has = (n: CanvasNode) => !!n.metadata?.content;
const isMedia = (t: string) => t === NodeType.Image || t === NodeType.Video || t === NodeType.Audio;

// Every button that applies to the node, in toolbar order.
export function applicableButtons(n: CanvasNode, omit?: ReadonlySet<string>): ToolbarButton[] {
  const t = n.type;
  const content = has(n);
  const out: ToolbarButton[] = [
    { id: 'info', label: '信息', tooltip: '查看节点信息' },
    { id: 'delete', label: '删除', tooltip: '移除节点', danger: true },
  ];
  const add = (id: string, tooltip: string, label: string) => out.push({ id, tooltip, label });
  if (n.metadata?.status === 'error') add('retry', '重新生成', '重试');
  if (((t === NodeType.Image || t === NodeType.Video) && content) || t === NodeType.Text)
    add('saveAsset', '加入我的资产', '存资产');
  if (isMedia(t) && content)
    add('download', t === NodeType.Image ? '下载图片' : t === NodeType.Video ? '下载视频' : '下载音频', '下载');
  if (t === NodeType.Text || (t === NodeType.Image && content) || t === NodeType.Video) add('edit', '编辑', '编辑');
  if (t === NodeType.Text) {
    add('editText', '编辑文本', '编辑文字');
    add('generate', '生成下游产出(图/视频/音频由下游节点决定)', '生成');
  }
  if (isMedia(t) && !content && !n.metadata?.autoPlaceholder) add('generate', '从上游生成本节点', '生成');
  if (t === NodeType.Config) add('config', '生成配置', '生成配置');
  if (t === NodeType.Text) {
    add('decreaseFont', '减小字号', '缩小');
    add('increaseFont', '增大字号', '放大');
  }
  if (t === NodeType.Image && !content) add('uploadImage', '上传图片', '上传图片');
  if (t === NodeType.Video && content) add('tailFrameNextShot', '取尾帧作为下一镜首帧参考图(尾帧续镜)', '接下一镜');
  if (t === NodeType.Video) add('uploadVideo', content ? '替换视频' : '上传视频', content ? '替换视频' : '上传视频');
  if (t === NodeType.Audio) add('uploadAudio', content ? '替换音频' : '上传音频', content ? '替换音频' : '上传音频');
  if (t === NodeType.Image || t === NodeType.Video) add('importResource', '从资源库选择', '资源库');
  if (t === NodeType.Image && content)
    for (const q of QUICK_TOOLS)
      out.push({ id: q.id, label: q.label(n), tooltip: q.tooltip(n), active: q.id === 'resize' && freeResize(n) });
  return omit?.size ? out.filter((b) => !omit.has(b.id)) : out;
}

// The buttons shown: an image with content shows the chosen ones and "more"; others show all
// that apply, then the extra tools.
export function shownButtons(
  n: CanvasNode,
  pref: QuickToolPreference,
  extra: ToolbarButton[] = [],
  omit?: ReadonlySet<string>,
): ToolbarButton[] {
  const all = applicableButtons(n, omit);
  if (n.type === NodeType.Image && has(n)) {
    const chosen = new Set(pref.ids);
    return [...all.filter((b) => b.id !== 'retry' && chosen.has(b.id)), MORE_BUTTON];
  }
  return [...all, ...extra];
}

// The band above a node that its title takes, in world units (13 px text and its 6 px margin).
export const TITLE_BAND = 28;

// Centred above the node, its bottom edge TOOLBAR_GAP screen pixels above the node's title.
export function toolbarAnchor(n: CanvasNode, v: Viewport): { x: number; y: number } {
  return {
    x: v.x + (n.position.x + n.width / 2) * v.k,
    y: v.y + (n.position.y - TITLE_BAND) * v.k - TOOLBAR_GAP,
  };
}

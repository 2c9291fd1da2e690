// The nodes of a multi-view sheet: their prompts, which refer to the subject by its mention
// token, and the free column beside the subject where they go.
import { nodeTypeDefaults } from '../canvas/node_types';
import type { CanvasNode } from '../canvas/types';
import { MULTI_VIEW_GAP_X, MULTI_VIEW_GAP_Y } from './tool_texts';

export const VIEW_LABELS: Record<string, string> = {
  front: '正面',
  side: '侧面',
  back: '背面',
  'three-quarter': '四分之三侧',
  top: '俯视',
};

const CAMERA: Record<string, string> = {
  front: '正面视角,水平视角',
  side: '向右旋转 90 度,水平视角',
  back: '向右旋转 180 度,水平视角',
  'three-quarter': '向右旋转 45 度,水平视角',
  top: '俯视 90 度,从正上方往下看',
};

export interface PlannedView {
  title: string;
  prompt: string;
  aspect: string;
  views: string[];
}

function label(view: string, subject: 'product' | 'person'): string {
  return view === 'side' ? '侧面(' + (subject === 'person' ? '人物' : '物体') + '的右侧)' : VIEW_LABELS[view];
}

export function multiViewActions(
  node: CanvasNode,
  views: readonly string[],
  layout: 'sheet' | 'separate',
  subject: 'product' | 'person',
): PlannedView[] {
  const who = subject === 'person' ? '同一个人物' : '同一个物体';
  const keep =
    subject === 'person'
      ? '人物为全身像,服装、发型、配饰和姿态与参考图一致,自然站立,表情平静。'
      : '外形、比例、颜色、材质和表面细节与参考图一致。';
  const common =
    '保持主体、颜色、材质和风格一致,不是只改变透视;不要添加任何标注或说明文字;主体上的文字和标志只画在这个视角能看到的地方,看不到的面不要臆造。纯白背景,均匀柔和的光线,没有其他物体。';
  const head = '@[node:' + node.id + ']是参考图。';
  if (layout === 'sheet') {
    const sameThree = views.length === 3 && ['front', 'side', 'back'].every((v) => views.includes(v));
    const body =
      views.length === 1
        ? '把' + who + '画在一张图里。这张图里只画 1 个视图:' + label(views[0], subject) + ',主体居中、完整。'
        : '把' +
          who +
          '的 ' +
          views.length +
          ' 个视图从左到右画在一张图里:' +
          views.map((v) => label(v, subject)).join('、') +
          ',各视图大小相同、间距相等。';
    return [
      {
        title: sameThree ? '三视图' : '多视图',
        prompt: head + body + keep + common,
        aspect: '16:9',
        views: [...views],
      },
    ];
  }
  return views.map((v) => ({
    title: '视图-' + VIEW_LABELS[v],
    prompt:
      head +
      '重新画出' +
      who +
      '的' +
      label(v, subject) +
      '视图:' +
      CAMERA[v] +
      '。' +
      keep +
      common +
      '只画一个主体,居中、完整。',
    aspect: subject === 'person' ? '3:4' : '1:1',
    views: [v],
  }));
}

// The column starts level with the subject and moves down below whatever it would overlap.
export function multiViewColumn(
  subject: CanvasNode,
  count: number,
  nodes: readonly CanvasNode[],
): { x: number; ys: number[] } {
  const { width, height } = nodeTypeDefaults('image');
  const x = Math.round(subject.position.x + subject.width + MULTI_VIEW_GAP_X);
  const columnHeight = count * height + (count - 1) * MULTI_VIEW_GAP_Y;
  let y = Math.round(subject.position.y);
  for (;;) {
    const overlapping = nodes.filter(
      (n) =>
        n.position.x < x + width &&
        n.position.x + n.width > x &&
        n.position.y < y + columnHeight &&
        n.position.y + n.height > y,
    );
    if (overlapping.length === 0) break;
    y = Math.round(Math.max(...overlapping.map((n) => n.position.y + n.height)) + MULTI_VIEW_GAP_Y);
  }
  return { x, ys: Array.from({ length: count }, (_, i) => y + i * (height + MULTI_VIEW_GAP_Y)) };
}

// Turns an official template into a new canvas document: an instruction text, the example and
// the nodes to generate, laid out left to right.
import { randomBase36 } from '../../canvas/ids';
import type { CanvasNode, NodeMetadata, Viewport } from '../../canvas/types';
import { httpUrl } from '../outside';
import type { OfficialTemplate } from './market_rules';

export const INFO_TITLE = '使用说明';
export const EXAMPLE_TITLE = '效果示例';
export const REQUEST_PREFIX = '需求:';
export const SINGLE_INSTRUCTION =
  '把右边节点提示词里【】中的示例值换成你自己的(店名、产品、价格、日期等),再点生成。点开节点就能看到、修改提示词。';
export const SET_INSTRUCTION =
  '这一套拆成了下面几个节点,各自改好【】里的内容后可以分别生成,也可以点「运行工作流」一起生成。';

// Example requests of the combined templates, for a small coffee shop.
const EXAMPLES = {
  saleImage:
    '为【街角咖啡】设计一张周末促销海报:【周六周日】全场饮品【8 折】,第二杯【半价】,暖色调,突出折扣数字,竖版 3:4。',
  festivalImage: '为【街角咖啡】设计一张【中秋节】节日海报:桂花拿铁和月饼礼盒,温馨团圆的氛围,留出祝福语位置,竖版 3:4。',
  festivalCopy: '为【街角咖啡】写一段【中秋节】祝福文案,语气温暖,提到【桂花拿铁】,80 字以内。',
  festivalIdeas:
    '为【街角咖啡】想 3 个花钱少的【中秋节】店内活动点子,每个写清楚做法、需要准备的东西和大约花费(【500 元】以内)。',
  momentsNew:
    '为【街角咖啡】的新品【桂花拿铁】写一条朋友圈文案,售价【28 元】,【本周五】上市,100 字以内,结尾邀请朋友到店尝鲜。',
  douyinNew: '为【街角咖啡】的新品【桂花拿铁】写一条抖音短视频文案,开头 3 秒抓人,带 3 个话题标签,结尾引导到店打卡。',
  momentsSale: '为【街角咖啡】的【周末 8 折】活动写一条朋友圈文案,100 字以内,写清时间【周六周日】和到店方式。',
  douyinSale: '为【街角咖啡】的【周末 8 折】活动写一条抖音文案,口语化,带 3 个话题标签,结尾号召到店。',
};

const RATIOS = ['1:1', '3:4', '4:3', '9:16', '16:9', '2:3', '3:2'] as const;
const RATIO_IN_PROMPT = /(\d+(?:\.\d+)?)\s*(?::|：|比)\s*(\d+(?:\.\d+)?)/;

function ratioValue(r: string): number {
  const [a, b] = r.split(':').map(Number);
  return a / b;
}

// The aspect ratio of an image to generate, as one of the offered ratios.
export function imageRatio(prompt: string): string {
  const m = RATIO_IN_PROMPT.exec(prompt);
  if (!m) return '3:4';
  const text = `${m[1]}:${m[2]}`;
  if ((RATIOS as readonly string[]).includes(text)) return text;
  const target = Number(m[1]) / Number(m[2]);
  let best = '3:4';
  let bestDistance = Math.abs(Math.log(target) - Math.log(ratioValue(best)));
  for (const r of RATIOS) {
    const d = Math.abs(Math.log(target) - Math.log(ratioValue(r)));
    if (d < bestDistance) {
      best = r;
      bestDistance = d;
    }
  }
  return best;
}

export function imageSize(ratio: string): { width: number; height: number } {
  const [w, h] = ratio.split(':').map(Number);
  return w >= h ? { width: 360, height: Math.round((360 * h) / w) } : { width: Math.round((360 * w) / h), height: 360 };
}

let counter = 0;

function nodeId(type: string): string {
  counter += 1;
  return `${type}-${Date.now()}-${counter.toString(36)}${randomBase36(4)}`;
}

function node(
  type: string,
  title: string,
  x: number,
  y: number,
  width: number,
  height: number,
  metadata: NodeMetadata,
): CanvasNode {
  return { id: nodeId(type), type, title, position: { x, y }, width, height, metadata };
}

function infoText(content: string, height: number): CanvasNode {
  return node('text', INFO_TITLE, 0, 0, 360, height, { content, status: 'success', fontSize: 13 });
}

function joined(parts: (string | undefined)[]): string {
  return parts.filter((p): p is string => !!p).join('\n\n');
}

function imageToGenerate(title: string, prompt: string, x: number, y: number): CanvasNode {
  const ratio = imageRatio(prompt);
  const { width, height } = imageSize(ratio);
  return node('image', title, x, y, width, height, {
    content: '',
    status: 'idle',
    generation: { prompt, paramsOverride: { size: ratio } },
  });
}

function textToGenerate(title: string, prompt: string, x: number, y: number): CanvasNode {
  return node('text', title, x, y, 360, 260, { content: '', status: 'idle', fontSize: 14, generation: { prompt } });
}

function exampleImage(t: OfficialTemplate, y: number): CanvasNode | null {
  const url = httpUrl(t.image);
  if (!url) return null;
  return node('image', EXAMPLE_TITLE, 0, y, 360, Math.round(360 / (t.ratio || 1.333)), {
    content: url,
    status: 'success',
  });
}

function exampleVideo(t: OfficialTemplate, y: number): CanvasNode | null {
  const url = httpUrl(t.video);
  if (!url) return null;
  return node('video', EXAMPLE_TITLE, 0, y, 360, 203, { content: url, status: 'success', mimeType: 'video/mp4' });
}

function briefOf(all: OfficialTemplate[], id: string): string | undefined {
  return all.find((t) => t.id === id)?.brief;
}

function promptOf(all: OfficialTemplate[], id: string): string | undefined {
  return all.find((t) => t.id === id)?.prompt || undefined;
}

function setNodes(t: OfficialTemplate, all: OfficialTemplate[]): CanvasNode[] {
  const texts = (a: [string, string], b: [string, string]) => [
    textToGenerate(a[0], a[1], 840, 0),
    textToGenerate(b[0], b[1], 840, 300),
  ];
  switch (t.id) {
    case 'combo-new-product':
      return [
        imageToGenerate('上新海报', briefOf(all, 'new-product-poster') || t.prompt, 440, 0),
        ...texts(['朋友圈文案', EXAMPLES.momentsNew], ['抖音文案', EXAMPLES.douyinNew]),
      ];
    case 'combo-weekend-sale':
      return [
        imageToGenerate('活动海报', briefOf(all, 'sale-poster') || EXAMPLES.saleImage, 440, 0),
        ...texts(['朋友圈文案', EXAMPLES.momentsSale], ['抖音文案', EXAMPLES.douyinSale]),
      ];
    case 'combo-festival':
      return [
        imageToGenerate('节日海报', briefOf(all, 'festival-poster') || EXAMPLES.festivalImage, 440, 0),
        ...texts(
          ['节日祝福文案', promptOf(all, 'festival-copy') || EXAMPLES.festivalCopy],
          ['节日活动点子', EXAMPLES.festivalIdeas],
        ),
      ];
    default:
      return [textToGenerate('一周内容计划', t.prompt, 440, 0)];
  }
}

export function fitViewport(nodes: CanvasNode[]): Viewport {
  let maxX = 0;
  let maxY = 0;
  for (const n of nodes) {
    maxX = Math.max(maxX, n.position.x + n.width);
    maxY = Math.max(maxY, n.position.y + n.height);
  }
  const k = Math.min(1, Math.max(0.4, Math.min(1000 / maxX, 640 / maxY)));
  return { x: 100, y: 110, k: Math.round(k * 100) / 100 };
}

export function buildOfficialTemplateCanvas(
  template: OfficialTemplate,
  allTemplates: OfficialTemplate[],
): { title: string; nodes: CanvasNode[]; connections: []; viewport: Viewport } {
  const request = template.prompt ? REQUEST_PREFIX + template.prompt : undefined;
  const nodes: CanvasNode[] = [];
  if (template.output === '全套') {
    nodes.push(infoText(joined([template.summary, request, SET_INSTRUCTION]), 260));
    const example = exampleImage(template, 300);
    if (example) nodes.push(example);
    nodes.push(...setNodes(template, allTemplates));
  } else {
    nodes.push(infoText(joined([template.summary, request, SINGLE_INSTRUCTION]), 240));
    const example = exampleVideo(template, 280) ?? exampleImage(template, 280);
    if (example) nodes.push(example);
    const prompt = template.brief || template.prompt;
    if (template.output === '图片') nodes.push(imageToGenerate(template.title, prompt, 440, 0));
    else if (template.output === '视频')
      nodes.push(
        node('video', template.title, 440, 0, 420, 236, { content: '', status: 'idle', generation: { prompt } }),
      );
    else nodes.push(textToGenerate(template.title, template.prompt, 440, 0));
  }
  return { title: template.title, nodes, connections: [], viewport: fitViewport(nodes) };
}

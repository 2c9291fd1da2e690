// What the storyboard's dialogs and panels show.
import { shotNumberText } from '../canvas/nodes/shot/shot_title';
export const IMPORT_TITLE = '导入分镜剧本';
export const IMPORT_HELP =
  '每个镜头一节,以「## 镜头 N」开头;节内每行一个字段「- 字段: 值」。字段:景别(远景、全景、中景、近景、特写)、内外景、场景、角色(用逗号或顿号分隔)、台词、字幕、画面。同名的角色和场景会合并成一张卡,并连到它出现的每个镜头。字段名有别名,冒号可用半角或全角。';
export const FILL_SAMPLE = '填入示例';
export const CANCEL = '取消';
export const IMPORT = '导入';
export const SAMPLE_SCRIPT = `## 镜头 1
- 景别: 全景
- 内外景: 外景
- 场景: 清晨街口
- 角色: 林夏
- 画面: 林夏背着书包跑过街口
- 台词: 「要迟到了!」
- 字幕: 要迟到了!

## 镜头 2
- 景别: 中景
- 内外景: 内景
- 场景: 教室
- 角色: 林夏、王老师
- 画面: 林夏推门进教室,王老师抬头
- 台词: 王老师:「又是你。」

## 镜头 3
- 景别: 特写
- 内外景: 内景
- 场景: 教室
- 角色: 林夏
- 画面: 林夏不好意思地笑
- 台词: 无
`;

export const shotPanelTitle = (n: number) => `镜头设置 · ${String(n).padStart(2, '0')}`;
// after a connection dropped on a shot card
export const linkedToShot = (m: Record<string, unknown>) => `已关联到镜头 ${shotNumberText(m)}`;
export const PANEL_TITLES = { character: '角色设定', prop: '道具设定', scene: '场景设定' } as const;
export const ACCENTS = { shot: '#f59e0b', character: '#8b5cf6', prop: '#14b8a6', scene: '#10b981' } as const;
export const SHOT_VIDEO = '本镜成片';
export const SHOT_TYPES = ['远景', '全景', '中景', '近景', '特写'];
export const SHOT_SCENES = ['内景', '外景'];
export const TYPE_LABEL = '景别';
export const SCENE_LABEL = '内/外景';
export const durationLabel = (min: number, max: number) => `时长(${min}–${max} 秒)`;
export const DURATION_BUTTONS_LABEL = '时长(秒)';
export const DIALOGUE_LABEL = '台词 / 画面动作';
export const DIALOGUE_PLACEHOLDER = '这一镜发生什么、角色说什么…';
export const SUBTITLE_LABEL = '字幕(不参与生成,导出为 SRT)';
export const SUBTITLE_PLACEHOLDER = '这一镜屏幕下方显示的字幕,留空则无';
export const EXTRACT = '提取';
export const EXTRACT_TIP = 'AI 从台词/画面动作里提取说出口的台词';
export const linkChips = (c: number, s: number, p: number, r: number) => [
  `角色 ${c} 个`,
  `场景 ${s} 个`,
  `道具 ${p} 个`,
  `参考图 ${r} 张`,
];
export const ASSEMBLED_LABEL = '提示词(自动组装)';
export const GENERATE_SHOT = '生成本镜视频';
export const STOP_SHOT = '停止生成';
export const NAME_LABEL = '名称';
export const AGE_LABEL = '年龄';
export const CHARACTER_NAME_PLACEHOLDER = '角色名';
export const AGE_PLACEHOLDER = '如 25';
export const CHARACTER_DESC_LABEL = '人设 / 外貌描述';
export const PROP_DESC_LABEL = '道具描述';
export const SCENE_DESC_LABEL = '场景描述';
export const IMAGE_LABELS = { character: '形象图', prop: '道具图', scene: '场景图' } as const;
export const NO_CANVAS_IMAGES = '画布上还没有图片,先生成或上传一张';
export const LINK_IMAGE_NOTE = '也可以把图片节点连线到本节点自动设为图片';
export const CHANGE_IMAGE = '换图';
export const CLEAR = '清除';
export const MODEL_LABEL = '视频模型';
export const RATIO_LABEL = '画幅尺寸';
export const RESOLUTION_LABEL = '分辨率';
export const VIDEO_SCENE_LABEL = '生成场景';
export const FIRST_FRAME_LABEL = '首帧';
export const END_FRAME_LABEL = '尾帧';
export const FRAMES_HINT_BOTH =
  '首尾帧都选 → 首尾帧生成;只选首帧 → 首帧生成。场景选「首尾帧」而没选时,按连线顺序取连入的前两张图。';
export const FRAMES_HINT_FIRST = '选了首帧 → 以它作起始帧生成;不选则用连入的角色/场景参考图。';
export const CONNECTED_IMAGES = '连入本镜的图片';
export const OTHER_IMAGES = '画布上的其他图片';
export const SOUND_LABEL = '声音';
export const SOUND_ON = '生成声音';
export const SOUND_OFF = '静音';
export const REF_GROUP_LABELS = {
  character: '参考图组(多张 · 三视图等,保持角色不变脸)',
  prop: '参考图组(多张,保持道具一致)',
  scene: '参考图组(多张 · 空境等,保持场景不漂移)',
} as const;
export const REF_GROUP_HINT = '加多张(如三视图/空境),整组作为参考图喂给生成';
export const REMOVE = '移除';

export type LibraryKind = 'character' | 'scene' | 'prop';
export const LIBRARIES: Record<
  LibraryKind,
  { type: string; title: string; colour: string; word: string; name: string; desc: string }
> = {
  character: {
    type: 'character',
    title: '角色库',
    colour: '#8b5cf6',
    word: '角色',
    name: 'characterName',
    desc: 'characterDesc',
  },
  scene: { type: 'scene', title: '场景库', colour: '#10b981', word: '场景', name: 'sceneName', desc: 'sceneDesc' },
  prop: { type: 'prop', title: '道具库', colour: '#14b8a6', word: '道具', name: 'propName', desc: 'propDesc' },
};
export const unnamed = (word: string) => `未命名${word}`;
export const emptyLibrary = (word: string) => `还没有${word},点击下方添加`;
export const addCard = (word: string) => `添加${word}`;
export const deleteCard = (word: string) => `删除该${word}?`;
export const DELETE_NOTE = '将同时删除画布上的节点';
export const FOCUS = '定位到画布';
export const DELETE = '删除';
export const CLOSE = '关闭';

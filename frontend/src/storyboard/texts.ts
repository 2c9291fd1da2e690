// What the storyboard's dialogs and panels show.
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

// What the node views show; the Chinese texts as the product words them.
export const UNTITLED_NODE = '未命名节点';
export const RENAME_TIP = '双击修改节点名称';
export const LOADING_TEXT = '生成中';
export const FAILED_TEXT = '生成失败';
export const RETRY_TEXT = '重试';
export const PARAM_BADGE = '入参';
export const OUTPUT_BADGE = '输出';
export const RUN_STATE_TEXTS: Record<string, string> = {
  queued: '排队中',
  running: '生成中',
  error: '已中断',
  skipped: '已复用',
};
export const MISSING_PLUGIN = '缺少插件';
export const missingPluginText = (type: string) => `节点类型 “${type}” 的插件未安装或未启用`;

export const TEXT_HEADER = '文本节点';
export const GENERATE_TEXT = '生成';
export const GENERATE_TIP = '生成下游产出(图/视频/音频由下游节点决定)';
export const TEXT_EMPTY = '点击打开组装提示词';
export const IMAGE_HEADER = '图片节点';
export const VIDEO_HEADER = '视频节点';
export const AUDIO_HEADER = '音频节点';
export const AUDIO_LABEL = '音频';
export const GROUP_LABEL = '组';
export const groupCount = (n: number) => `${n} 个节点`;
export const SHOT_HEADER = '镜头';
export const SHOT_LOADING = '生成中…';
export const SHOT_EMPTY = '待生成';
export const SHOT_TYPE_DEFAULT = '中景';
export const SHOT_SCENE_DEFAULT = '内景';
export const CHARACTER_HEADER = '角色';
export const characterRefs = (n: number) => `参考图 ×${n}`;
export const CHARACTER_UNNAMED = '未命名';
export const SCENE_HEADER = '场景';
export const SCENE_EMPTY = '点击上传场景图';
export const SCENE_UNNAMED = '未命名场景';
export const PROP_HEADER = '道具';
export const PROP_UNNAMED = '未命名道具';
export const MODEL3D_HEADER = '3D 模型';
export const PLAY = '播放';
export const PAUSE = '暂停';
export const SEEK = '拖动定位';
export const BATCH_OPEN = '图片组已展开';
export const BATCH_CLOSED = '图片组已收起';
export const SET_PRIMARY = '设为主图';
export const DEFAULT_SIZE_TEXT = '1024 × 1024';
export const PICTURE_LOADING = '图片加载中';
export const PICTURE_FAILED = '图片加载失败';
export const SIZE_RAISED_TIP = '所选模型需要更多像素,将按此尺寸生成';

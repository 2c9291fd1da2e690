// What the canvas header shows and says.
export const UNTITLED = '未命名画布';
export const BACK_TO_PROJECT = '返回项目';
export const TIP_RENAME_EPISODE = '双击修改集名称';
export const TIP_RENAME_PROJECT = '双击修改项目名称';
export const TIP_RENAME_CANVAS = '双击修改画布名称';
export const RENAME_FAILED = '重命名失败';

export const SWITCH_EPISODE = '切换集';
export const MENU = '打开画布菜单';
export const HOME = '主页(项目库)';
export const DOCS = '文档';
export const NEW_EPISODE = '新建一集';
export const NEW_PROJECT = '新建项目';
export const NEW_CANVAS = '新建画布';
export const DELETE_EPISODE = '删除当前集';
export const DELETE_CANVAS = '删除当前画布';
export const IMPORT_ASSETS = '导入资产';
export const EXPORT_CANVAS = '导出当前画布';
export const EXPORT_FILM = '导出成片(附 SRT 字幕)';
export const EXPORT_FILM_BURNT = '导出成片并烧录字幕';
export const SAVE_TEMPLATE = '另存为模板';
export const PUBLISH = '发布到模板市场';
export const UNDO = '撤销';
export const UNDO_HINT = '⌘ Z';
export const REDO = '重做';
export const REDO_HINT = '⌘ ⇧ Z / ⌘ Y';

export const CREATING_EPISODE = '正在新建一集…';
export const CREATE_FAILED = '新建失败';
export const NEW_CANVAS_TITLE = (n: number) => `无限画布 ${n}`;
export const KEEP_ONE_EPISODE = '短剧至少保留 1 集';
export const deleteTitle = (title: string) => `删除「${title}」?`;
export const CURRENT_EPISODE = '当前集';
export const DELETE_EPISODE_TEXT = '该集画布会从项目文件夹中删除,无法恢复。项目素材库不受影响。';
export const DELETE_CANVAS_TEXT = '删除后无法恢复。';
export const DELETE = '删除';
export const CANCEL = '取消';
export const DELETE_FAILED = '删除失败';

export const NO_CANVAS = '未找到当前画布';
export const TEMPLATE_SAVED = '已另存为模板,可在首页「从模板新建」使用';
export const TEMPLATE_NAME = '模板名称';
export const TEMPLATE_SAVE = '保存';
export const EXPORTING = '正在导出当前画布…';
export const EXPORTED = '已导出当前画布';
export const EXPORT_FAILED = '导出失败，请重试';

export const RUN = '运行工作流';
export const STOP = '停止运行';
export const DEFAULTS = '生成默认';
export const DEFAULTS_TIP = '设置画布各类型的默认生成模型与参数';
export const LIBRARIES = [
  ['character', '角色库'],
  ['scene', '场景库'],
  ['prop', '道具库'],
] as const;
export const CONFIG = '配置';
export const SHORTCUTS = '快捷键';
export const PANEL_CLOSE = '收起资源栏';
export const PANEL_OPEN = '展开资源栏';
export const ASSISTANT_CLOSE = '收起画布助手';
export const CODING_CHAT = '打开 Coding 对话';
export const CODING_CHAT_FAILED = '打开 Coding 对话失败';

export const DEFAULT_SECTIONS = [
  ['image', '图片', '文生图 / 图生图默认模型与尺寸、张数等'],
  ['text', '文本', '文本生成默认模型与推理强度'],
  ['video', '视频', '视频生成默认模型、时长、画质等'],
  ['audio', '音频', '音频生成默认模型、音色、语速等'],
] as const;

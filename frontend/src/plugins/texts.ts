// What the plugin manager and the plugin machinery show and log.
export const MANAGER_TITLE = '节点插件';
export const MENU_ITEM = '节点插件';
export const STATE_ENABLED = '已启用';
export const STATE_DISABLED = '未启用';
export const STATE_PENDING = '待确认';
export const STATE_FAILED_CHECK = '校验失败';
export const CONFIRM_ENABLE = '确认并启用';
export const CANCEL = '取消';
export const DISABLE = '停用';
export const REMOVE = '移除';
export const RUN_TITLE = '运行这个节点插件?';
export const REMOVE_TITLE = '移除这个节点插件?';
export const RUN_WARNING = '启用后它可以修改画布、调用已配置的模型并消耗积分。';
export const HASH_PREFIX = 'SHA-256: ';
export const NO_PLUGINS = '还没有节点插件';
export const COLUMN_NAME = '名称';
export const COLUMN_ID = 'ID';
export const COLUMN_VERSION = '版本';
export const COLUMN_SOURCE = '来源';
export const COLUMN_STATE = '状态';
export const SOURCE_STORED = '已保存';

export const NOT_AN_OBJECT = '插件未导出有效对象';
export const MISSING_ID_OR_NODES = '插件缺少 id 或 nodes';
export const ID_MISMATCH = (want: string, got: string) => `插件 id 不符:应为 ${want},实为 ${got}`;
export const FRAME_SILENT = '插件框架未能启动';
export const TYPE_CLASH = (type: string) => `节点类型 ${type} 已被占用`;
export const downloadFailed = (status: number) => `下载失败 (HTTP ${status})`;
export const LOG_DISCOVERY_FAILED = '[plugin] 本地插件发现失败: ';
export const LOG_LOAD_FAILED = '[plugin] 加载失败: ';
export const LOG_NOT_CONFIRMED = '[plugin] 未确认,不运行: ';

// The node toolbar's switch between moving a plugin node and working its content.
export const TOGGLE_ID = 'node-interaction-toggle';
export const TOGGLE_TO_INTERACT = '交互';
export const TOGGLE_TO_MOVE = '移动';
export const TOGGLE_TO_INTERACT_ICON = '🖐';
export const TOGGLE_TO_MOVE_ICON = '✋';
export const TOGGLE_TO_INTERACT_TIP = '当前:可移动。点击切到「交互」——可操作节点内容(如转动全景)';
export const TOGGLE_TO_MOVE_TIP = '当前:交互中。点击切回「移动」——拖动可移动节点';

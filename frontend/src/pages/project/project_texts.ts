// Texts of the project page and of the dialog that imports public assets into a project.

export const PROJECT_LOAD_FAILED = '读取项目失败';
export const PROJECT_NOT_FOUND = '找不到该项目';
export const BACK_HOME = '回到主页';
export const LAST_OPENED = ' · 最近打开 ';
export const CONTINUE_PREFIX = '继续上次 · ';
export const MISSING_BANNER = '找不到项目文件夹,可能已被移动或删除。请回到主页,在项目卡片上点「重新定位」选择新位置。';

export const EPISODES_HEADING = '分集 · ';
export const CANVASES_HEADING = '画布';
export const NO_CANVASES = '还没有画布';
export const LAST_TAG = '上次';
export const UPDATED_PREFIX = '更新于 ';
export const NEW_EPISODE = '新建一集';
export const NEW_FAILED = '新建失败';
export const created = (title: string) => `已新建「${title}」`;
export const DRAG = '拖动排序';
export const REORDER_FAILED = '排序失败';
export const RENAME = '重命名';
export const RENAME_SAVE = '保存名称';
export const RENAME_CANCEL = '取消重命名';
export const RENAME_FAILED = '重命名失败';
export const DELETE = '删除';
export const CANCEL = '取消';
export const deleteEpisodeTitle = (title: string) => `删除「${title}」?`;
export const DELETE_EPISODE_TEXT = '该集画布会从项目文件夹中删除,无法恢复。';
export const KEEP_ONE = '至少保留 1 集';
export const DELETED = '已删除';
export const DELETE_FAILED = '删除失败';

export const ASSETS_HEADING = '项目素材库';
export const COUNT_SUFFIX = ' 个';
export const REFRESH_ASSETS = '刷新素材';
export const IMPORT_PUBLIC = '从公共库导入';
export const UPLOAD = '上传素材';
export const KIND_ALL = '全部';
export const KIND_IMAGE = '图片';
export const KIND_VIDEO = '视频';
export const KIND_TEXT = '文本';
export const DELETE_ASSET = '删除素材';
export const DELETE_ASSET_TITLE = '删除该素材?';
export const DELETE_ASSET_TEXT = '会从项目文件夹删除;引用它的画布节点将无法显示。';
export const ASSET_DELETED = '素材已删除';
export const ASSETS_EMPTY = '项目素材库还是空的:上传素材,或从公共库导入。画布里生成的内容也会自动归档到这里。';
export const UPLOADING = '正在上传到项目素材库…';
export const UPLOADED = '已添加到项目素材库';
export const UPLOAD_FAILED = '上传失败';

export const SYNC_LABEL = '同步到云端';
export const SYNC_TIP =
  '打开后,项目里已有和新增的素材会上传到账号的云盘,在本程序和账号的其他应用里都能看到;只有上传的素材占用云盘空间。';
export const syncFailed = (error: string) => `同步失败:${error}`;
export const syncing = (synced: number, total: number) => `同步中 ${synced}/${total}`;
export const synced = (done: number, total: number) => `已同步 ${done}/${total}`;
export const SYNC_ON = '已打开同步,项目素材会自动上传到云盘';
export const SYNC_OFF = '已关闭同步,已上传的素材仍保留在云盘';
export const SYNC_FAILED = '操作失败';

export const IMPORT_TITLE = '从公共库导入';
export const IMPORT_OK = '导入';
export const importCount = (n: number) => `导入 ${n} 个`;
export const IMPORT_TEXT = '导入会把素材复制一份进项目文件夹,项目可以独立拷贝、备份。';
export const IMPORT_SEARCH = '搜索标题或标签';
export const PUBLIC_EMPTY = '公共库暂无素材';
export const PICK_FIRST = '请先选择要导入的素材';
export const imported = (n: number) => `已导入 ${n} 个素材到项目`;
export const IMPORT_FAILED = '导入失败';

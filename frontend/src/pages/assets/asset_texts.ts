// Texts of the asset library page, its editor dialog, its zip export and import, and the cloud
// drive browser.

export const SOURCE_LOCAL = '本机素材';
export const SOURCE_CLOUD = '云盘';
export const TITLE_CLOUD = '账号云盘';
export const TITLE_PUBLIC = '公共素材库';
export const LINE_CLOUD = '本程序与账号下其他应用共用的云盘文件,可导入公共库或某个项目。';
export const LINE_PROJECT = '项目素材库:该项目里上传、生成的素材,存放在项目文件夹中。';
export const LINE_PUBLIC = '跨项目共用的素材,可导入任意项目。按类型、标题和标签快速查找。';
export const LIBRARY_PUBLIC = '公共库';
export const LIBRARY_PROJECT_PREFIX = '项目 · ';
export const IMPORT_TARGET = '导入到';
export const IMPORT_PUBLIC = '从公共库导入';
export const UPLOAD_ALL = '全部上传到云盘';
export const STORAGE_PREFIX = '云盘 ';

export const KIND_ALL = '全部';
export const KIND_TEXT = '文本';
export const KIND_IMAGE = '图片';
export const KIND_VIDEO = '视频';
export const KIND_AUDIO = '音频';
export const SEARCH_PLACEHOLDER = '搜索标题、内容、标签或来源';
export const EXPORT = '导出资产';
export const IMPORT = '导入资产';
export const ADD = '新增资产';
export const NO_COVER = '暂无封面';
export const NO_SOURCE = '未标注来源';
export const IN_CLOUD = '已上云';
export const NO_TAGS = '无标签';
export const NOTHING_FOUND = '没有找到资产';

export const VIEW = '查看';
export const EDIT = '编辑';
export const COPY = '复制';
export const DOWNLOAD = '下载';
export const UPLOAD_ONE = '上传到云盘';
export const DELETE = '删除';
export const CANCEL = '取消';
export const DETAILS = '资产详情';
export const CONTENT = '内容';
export const NOTE = '备注';
export const COPY_TEXT = '复制文本';
export const DOWNLOAD_VIDEO = '下载视频';
export const DOWNLOAD_IMAGE = '下载图片';
export const COPIED = '文本已复制';
export const DELETE_TITLE = '删除资产';
export const deleteText = (title: string, project: boolean) =>
  `确定删除「${title}」吗？删除后会从${project ? '项目素材库(项目文件夹)' : '公共库'}中移除。`;
export const DELETED = '资产已删除';
export const DELETE_FAILED = '删除失败';
export const DOWNLOAD_FAILED = '下载失败';

export const uploaded = (n: number) => `已上传 ${n} 个素材到云盘`;
export const uploadFailures = (n: number, error: string) => `${n} 个上传失败:${error}`;
export const UPLOAD_FAILED = '上传到云盘失败';
export const QUOTA_TEXT = '空间不足';

export const EDITOR_NEW = '新增资产';
export const EDITOR_EDIT = '编辑资产';
export const SAVE = '保存';
export const FIELD_KIND = '类型';
export const FIELD_TITLE = '标题';
export const TITLE_REQUIRED = '请输入标题';
export const TITLE_PLACEHOLDER = '给资产起一个容易检索的名字';
export const FIELD_COVER = '封面 URL';
export const COVER_PLACEHOLDER = '可粘贴图片 URL，也可以上传本地封面';
export const COVER_UPLOAD = '上传';
export const FIELD_TAGS = '标签';
export const TAGS_PLACEHOLDER = '输入标签后回车';
export const FIELD_SOURCE = '来源';
export const SOURCE_PLACEHOLDER = '手动添加 / 画布 / 提示词库';
export const FIELD_NOTE = '备注';
export const NOTE_PLACEHOLDER = '可选';
export const FIELD_CONTENT = '文本内容';
export const CONTENT_REQUIRED = '请输入文本内容';
export const CONTENT_PLACEHOLDER = '保存提示词、说明文案、参考描述等文本资产';
export const FIELD_IMAGE = '图片内容';
export const PICK_IMAGE = '选择图片文件';
export const NO_IMAGE = '未选择图片';
export const IMAGE_REQUIRED = '请选择图片文件';
export const UNTITLED = '未命名资产';
export const UNTAGGED = '未打标签';
export const DEFAULT_SOURCE = '手动添加';
export const UPDATED = '资产已更新';
export const SAVED = '资产已保存';
export const SAVE_FAILED = '保存失败';
export const IMAGE_UPLOAD_FAILED = '图片上传失败';

export const NOTHING_TO_EXPORT = '暂无资产可导出';
export const EXPORT_NAME = '我的资产.zip';
export const EXPORT_FAILED = '导出失败';
export const unreadable = (n: number) => `有 ${n} 个资产的文件读不到,没有导出`;
export const importedCount = (n: number) => `已导入 ${n} 个资产`;
export const IMPORT_FAILED = '导入失败，请选择有效的资产压缩包';
export const importProgress = (share: number) => `正在导入资产 ${Math.floor(Math.min(1, Math.max(0, share)) * 100)}%`;
export const tooLargeToUpload = (title: string, size: string, limit: string) =>
  `导入失败:「${title || '未命名资产'}」有 ${size},超过单个文件的上传上限 ${limit},没有导入任何资产`;
export const importStopped = (why: string) => `导入失败:${why}。已撤回本次导入的全部资产`;

export const CLOUD_ALL_APPS = '全部应用';
export const CLOUD_SEARCH = '搜索文件名';
export const CLOUD_READ_FAILED = '读取云盘失败';
export const RETRY = '重试';
export const CLOUD_EMPTY = '云盘里还没有文件。在素材上点「上传到云盘」,或在项目里打开「同步到云端」。';
export const IN_PROJECT = '已在项目里';
export const IN_LIBRARY = '已在素材库';
export const TO_PROJECT = '导入到项目';
export const TO_LIBRARY = '导入到素材库';
export const importedToProject = (title: string) => `已导入到项目${title ? `「${title}」` : ''}`;
export const IMPORTED_TO_PUBLIC = '已导入到公共素材库';
export const CLOUD_IMPORT_FAILED = '导入失败';
export const CLOUD_DELETE_TITLE = '从云盘删除这个文件?';
export const CLOUD_DELETE_TEXT = '四个应用里都会看不到它,本机已导入的素材不受影响。';
export const CLOUD_DELETED = '已从云盘删除';
export const CLOUD_DELETE_FAILED = '删除失败';

// Texts of the home page, its project cards, the new-project dialog and the open-project action.

export const HERO_TITLE = '无限画布';
export const HERO_LINE = '从一次生成，到连续推演';
export const HERO_TEXT =
  '每个作品都是一个项目文件夹:画布、生成的图片与视频、素材都放在里面,可以复制、备份,换一台电脑接着做。';
export const OPEN_PROJECT = '打开项目';
export const NEW_PROJECT = '新建项目';

export const ASSETS_TILE = '公共素材库';
export const ASSETS_TILE_LINE = '跨项目共用,可导入任意项目';
export const STORAGE_TILE = '云盘空间';
export const STORAGE_TILE_SHARED = '云盘空间由本程序与账号下的其他应用共用';

export const LIBRARY_KICKER = '项目库';
export const LIBRARY_TITLE = '我的项目';
export const REFRESH = '刷新';
export const LOAD_FAILED_PREFIX = '读取项目失败:';
export const NO_PROJECTS = '还没有项目,新建一个开始创作吧';

export const UNKNOWN_TYPE = '项目';
export const MENU_LABEL = '项目操作';
export const RENAME = '重命名';
export const REMOVE_FROM_RECENT = '从最近列表移除';
export const DELETE_FOLDER = '删除项目文件夹…';
export const MISSING_FOLDER = '找不到文件夹';
export const RELOCATE = '重新定位';
export const REMOVE = '移除';
export const ONE_CANVAS = '1 张画布';
export const EPISODES_SUFFIX = ' 集';
export const ASSETS_SUFFIX = ' 个素材';
export const LAST_OPENED_PREFIX = '最近打开 ';

export const REMOVED = '已从最近列表移除';
export const REMOVE_FAILED = '移除失败';
export const DELETED = '项目已删除';
export const DELETE_FAILED = '删除失败';
export const RENAME_FAILED = '重命名失败';
export const RELOCATED = '已重新找到项目文件夹';
export const deleteConfirmTitle = (title: string) => `删除项目「${title}」?`;
export const DELETE_CONFIRM_TEXT = '会把项目文件夹移到废纸篓(回收站),其中的画布与项目素材将一并删除。';
export const DELETE_CONFIRM_OK = '删除项目文件夹';
// asked when loomhall could not move the folder to the trash, and nothing was deleted
export const forGoodTitle = (title: string) => `永久删除项目「${title}」?`;
export const FOR_GOOD_TEXT = '项目文件夹无法移到废纸篓(回收站)。永久删除后无法恢复,其中的画布与项目素材将一并删除。';
export const FOR_GOOD_OK = '永久删除';
export const CANCEL = '取消';
export const otherProjectOpened = (title: string) => `选中的是另一个项目「${title}」,已加入项目库`;

export const RENAME_TITLE = '重命名项目';
export const SAVE = '保存';
export const RENAME_NOTE = '只改显示名,不会重命名磁盘上的文件夹。';

export const PICK_PROJECT_TITLE = '选择项目文件夹(包含 project.qcanvas)';
export const PICKER_FAILED = '无法打开目录选择框';
export const OPEN_DIALOG_TITLE = '打开项目';
export const OPEN_DIALOG_OK = '打开';
export const OPEN_DIALOG_TEXT = '输入项目文件夹的绝对路径(文件夹里应有 project.qcanvas)。';
export const OPEN_DIALOG_PLACEHOLDER = '/Users/me/Documents/QuillfenCanvas/我的短剧';
export const PATH_REQUIRED = '请输入项目文件夹路径';
export const OPENING = '正在打开项目…';
export const OPEN_FAILED = '打开失败:不是有效的项目文件夹';

export const KIND_STEP_TITLE = '新建项目';
export const NAME_LABEL = '项目名称';
export const NAME_PLACEHOLDER = '给项目起个名字';
export const LOCATION_LABEL = '存放位置';
export const LOCATION_PLACEHOLDER = '留空使用默认位置(~/Documents/QuillfenCanvas)';
export const PICK_LOCATION = '选择位置';
export const PICK_LOCATION_TITLE = '选择项目存放位置';
export const WILL_CREATE = '将创建文件夹:';
export const DEFAULT_LOCATION = '默认位置';
export const EPISODES_LABEL = '初始集数';
export const EPISODES_UNIT = '集';
export const EPISODES_NOTE = '之后可在项目页随时新增、排序、删除集。';
export const BACK = '上一步';
export const CREATE = '创建项目';
export const NAME_REQUIRED = '请填写项目名称';
export const NAME_BAD_CHARS = '项目名称不能包含 \\ / : * ? " < > | 等字符';
export const CREATED = '项目已创建';
export const CREATE_FAILED = '创建失败';

export interface ProjectKind {
  type: 'single' | 'drama';
  title: string;
  blurb: string;
  points: [string, string];
  defaultName: string;
}

export const PROJECT_KINDS: ProjectKind[] = [
  {
    type: 'single',
    title: '单一独立项目',
    blurb: '一个项目就是一张画布,适合海报、单条视频和自由探索。',
    points: ['一个项目 · 一张画布', '素材归档进项目文件夹'],
    defaultName: '未命名项目',
  },
  {
    type: 'drama',
    title: '短剧创作项目',
    blurb: '按集组织,每集一张画布,各集共用一个项目素材库。',
    points: ['按集分画布,可排序', '角色、场景素材各集共用'],
    defaultName: '未命名短剧',
  },
];

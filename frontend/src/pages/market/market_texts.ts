// Texts of the template market: the home section, its dialogs and the publish dialog.

// The application's version, sent with a published canvas.
export const APP_VERSION = '0.2.21';

export const MARKET_KICKER = '模板市场';
export const MARKET_TITLE = '用别人做好的画布开始';
export const TAB_DISCOVER = '发现模板';
export const TAB_MINE = '我的发布';

export const CATEGORIES = ['电商', '短视频', '海报', '分镜', '角色设计', '其他'] as const;
export const ALL = '全部';
export const SEARCH_PLACEHOLDER = '搜索模板';
export const READ_FAILED = '读取模板失败';
export const OFFICIAL_READ_FAILED = '读取官方模板失败';
export const NOTHING_FOUND = '没有找到符合条件的模板';
export const RETRY = '重试';
export const COMMUNITY_UNREADABLE = '社区模板暂时读不到:';
export const UNCATEGORISED = '未分类';
export const USES_SUFFIX = ' 次使用';
export const OFFICIAL_BADGE = '官方';
export const FULL_SET_SCENE = '海报 + 文案';

export const CANCEL = '取消';
export const USE_COMMUNITY = '用这个模板新建项目';
export const USE_OFFICIAL = '用这个模板新建画布';
export const USE_FAILED = '使用模板失败';
export const CANVASES_LOADING = '画布还在加载,请稍等';
export const OFFICIAL_HINT = '新建后,把节点提示词里【】中的示例值换成你自己的,再点生成。';
export const usedForProject = (name: string) => `已用「${name}」新建项目`;
export const usedForCanvas = (title: string) => `已用「${title}」新建画布`;

export const FACT_CATEGORY = '分类:';
export const FACT_NODES = ' 个节点';
export const FACT_ASSETS = ' 个素材';

export const MINE_READ_FAILED = '读取失败';
export const MINE_NO_DEVELOPER =
  '发布模板要先成为 Quillfen 市场开发者。打开任意画布,在左上角菜单里点「发布到模板市场」即可申请。';
export const MINE_REVIEWING = '开发者申请正在审核,通过后就能发布模板。';
export const mineRefused = (reason: string) =>
  `开发者申请没有通过${reason ? `:${reason}` : ''}。可以在画布菜单「发布到模板市场」里修改后重新申请。`;
export const MINE_NO_ITEMS = '还没有发布过模板。打开一张画布,在左上角菜单里点「发布到模板市场」。';
export const REJECT_REASON = '驳回原因:';
export const UPDATE_NOTE = '要更新内容,打开对应画布后在菜单里重新「发布到模板市场」并选这个模板。';
export const OFFLINE = '下架';
export const OFFLINE_CONFIRM = '下架后其他人就看不到这个模板了';
export const OFFLINE_DONE = '已下架';
export const OFFLINE_FAILED = '下架失败';

export const STATUS_TAGS: Record<number, { text: string; color: string }> = {
  0: { text: '草稿', color: 'default' },
  1: { text: '审核中', color: 'processing' },
  2: { text: '已上架', color: 'success' },
  3: { text: '被驳回', color: 'error' },
  4: { text: '已下架', color: 'default' },
};

export const PUBLISH_TITLE = '发布到模板市场';
export const MARKET_UNREACHABLE = '连不上模板市场';
export const DEVELOPER_READ_FAILED = '读取开发者信息失败';
export const APPLY_REVIEWING = '开发者申请审核中';
export const APPLY_REVIEWING_TEXT = 'Quillfen 管理员审核通过后,就能把画布发布到模板市场。';
export const DEVELOPER_DISABLED = '开发者身份已被停用';
export const DEVELOPER_DISABLED_TEXT = '如有疑问请联系 Quillfen 客服。';
export const applyRefusedIntro = (reason: string) =>
  `上次申请没有通过${reason ? `:${reason}` : ''}。修改后可以重新申请。`;
export const APPLY_INTRO = '模板市场里的模板由 Quillfen 管理员审核后上架。第一次发布要先申请成为市场开发者。';
export const NAMESPACE_LABEL = '开发者标识';
export const NAMESPACE_REQUIRED = '请填写开发者标识';
export const NAMESPACE_BAD = '只能用小写字母、数字和 -,不能以 - 开头或结尾';
export const NAMESPACE_HELP = '小写字母、数字和 -,例如 my-studio;通过后不能修改';
export const NAMESPACE_PLACEHOLDER = 'my-studio';
export const DISPLAY_NAME_LABEL = '显示名称';
export const DISPLAY_NAME_REQUIRED = '请填写显示名称';
export const DISPLAY_NAME_PLACEHOLDER = '其他用户看到的作者名';
export const BIO_LABEL = '简介';
export const BIO_PLACEHOLDER = '介绍一下你做的模板(选填)';
export const APPLY = '提交申请';
export const APPLIED = '已提交申请,审核通过后就能发布';
export const APPLY_FAILED = '提交申请失败';

export const NO_CANVAS = '找不到当前画布';
export const TARGET_LABEL = '发布为';
export const TARGET_NEW = '新模板';
export const targetUpdate = (name: string) => `更新「${name}」`;
export const NAME_LABEL = '模板名称';
export const NAME_REQUIRED = '请填写模板名称';
export const DESCRIPTION_LABEL = '简介';
export const DESCRIPTION_HELP = '说说这个模板能做什么、怎么用';
export const CATEGORY_LABEL = '分类';
export const TAGS_LABEL = '标签';
export const TAGS_PLACEHOLDER = '回车添加,最多 5 个';
export const COVER_LABEL = '封面';
export const COVER_HELP = '从画布上的图片里选一张';
export const COVER_NONE = '画布上还没有图片,模板会用默认封面';
export const COVER_IMAGE = '图片';
export const PUBLISH_NOTE =
  '画布上的节点、连线、提示词和已有的图片视频会一起打包上传;对话记录不会上传。提交后由 Quillfen 管理员审核。';
export const PUBLISH = '打包上传并提交审核';
export const PUBLISHING = '正在打包并上传画布和素材…';
export const PUBLISHED = '已提交审核';
export const published = (name: string) =>
  `「${name}」上传完成,Quillfen 管理员审核通过后会出现在首页的模板市场里。审核进度可以在首页「模板市场 → 我的发布」查看。`;
export const OK = '好的';
export const PUBLISH_FAILED = '发布失败';

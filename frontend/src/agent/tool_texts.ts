// The canvas tools' limits and the texts the agent reads. The descriptions quote the limits from
// here, so what a description promises is what the handler enforces.
export const MAX_EDIT_ACTIONS = 50;
export const MAX_EXPORT_NODES = 20;
export const MAX_GENERATE_NODES = 20;
export const MAX_QUERY_IDS = 50;
export const MAX_STORYBOARD_SHOTS = 60;
export const MAX_LOOK_IMAGES = 4;
export const MAX_QUESTION_CHARS = 500;
export const MAX_ANSWER_UNITS = 1500;
export const LOOK_DEADLINE_SECONDS = 25;
export const MAX_IMPORT_BYTES = 104_857_600;
export const OPEN_CANVAS_LOOKS = 40;
export const OPEN_CANVAS_INTERVAL_MS = 250;
export const MULTI_VIEW_GAP_X = 140;
export const MULTI_VIEW_GAP_Y = 60;

export const ASPECTS = ['1:1', '3:4', '4:3', '9:16', '16:9', '2:3', '3:2'] as const;
export const EDIT_NODE_TYPES = ['text', 'image', 'video', 'audio', 'shot', 'character', 'scene', 'prop'] as const;
export const VIEW_NAMES = ['front', 'side', 'back', 'three-quarter', 'top'] as const;
export const ATTACHMENT_MARKER = '<quillfen-attachments>';
export const CANT_SEE_MARKER = '看不到图片';

export const TEXT_NO_OPEN_CANVAS = '还没有打开的画布。先用 list_projects 看有哪些画布,再用 open_canvas 打开一个。';
export const TEXT_CANVAS_LOADING = '画布还在加载,请稍等几秒再试。';
export const TEXT_PROJECTS_UNREADABLE = 'Canvas 暂时连不上本地服务,读不到项目列表,请稍后再试。';
export const TEXT_OPEN_TIMEOUT = '画布还没加载出来,请稍等几秒再调用 get_canvas 看看。';
export const TEXT_UNDO_PREFIX = '没有可以撤销的修改:';
export const TEXT_UNDO_NO_EDIT = '在这个画布上还没有用 edit_canvas 改过,或者之后又切换过画布。';
export const TEXT_UNDO_AFTER_GENERATE = '最近一次操作是 generate,生成不能撤销,generate 之前的编辑也撤销不了了。';
export const TEXT_UNDO_AFTER_STORYBOARD =
  '最近一次操作是 add_storyboard,不能撤销。要去掉镜头卡片,用 edit_canvas 的 delete_node 删除。';
export const TEXT_UNDO_NO_SNAPSHOT = '画布上已经没有可恢复的快照。';
export const TEXT_UNDO_BUSY =
  '有节点正在等待或生成,现在撤销会把它们的结果一起抹掉。等它们结束后再说;想去掉刚加的节点,用 edit_canvas 的 delete_node 删除。';
export const TEXT_UNDO_GENERATED =
  '这次编辑之后有节点已经生成过(或状态、内容变了),撤销会把生成出的结果一起抹掉,而且无法恢复。想去掉刚加的节点,用 edit_canvas 的 delete_node 删除。';
export const TEXT_UNDO_CHANGED =
  '这次编辑之后画布又被改过,撤销会把这些改动一起抹掉。想去掉刚加的节点,用 edit_canvas 的 delete_node 删除。';

export const TEXT_STORYBOARD_EMPTY = '没有铺出任何镜头,画布没有改动。';
export const TEXT_IMPORT_SWITCHED =
  '导入期间画布被切换了,文件已存进素材库,但没有放到画布上。请重新打开目标画布再导入一次。';

export const IMPORT_FAILURES = {
  too_large: '文件超过 100 MB,对话里导入不了这么大的文件,请在 Canvas 里直接添加。',
  unreadable: '读不到这个附件,它可能已经被清理了,请让用户重新发一次。',
  no_project: '找不到这张画布所属的项目,没法把文件存进项目素材库。',
  other: '导入失败。',
} as const;

export const EXPORT_FAILURES = {
  no_dir: '作品目录不存在,请先用 works_create 新建。',
  unreadable: '取不到这个节点的内容,请在 Canvas 里确认它能正常显示后再试。',
  unwritable: '写不进作品目录,请确认磁盘空间和文稿目录的权限。',
  other: '导出失败,请稍后再试。',
} as const;

export const LOOK_FAILURES = {
  no_model: 'Canvas 里还没有配置好文本模型(看图用的是它)。请用户在 Canvas 的设置里配好后再试,在那之前请用户自己看图。',
  unreadable: '取不到要看的图片,请在 Canvas 里确认这些节点的图能正常显示后再试。',
  timeout: '看图超时(超过 ' + LOOK_DEADLINE_SECONDS + ' 秒),请稍后再试,或一次少看几张。',
} as const;
export const TEXT_LOOK_CANNOT_SEE =
  'Canvas 设置里的文本模型看不了图片。请用户在 Canvas 的设置里把文本模型换成能看图的模型;在那之前请用户自己到 Canvas 里看图。';
export const TEXT_LOOK_NO_ANSWER = '文本模型没有给出可用的回答,请稍后再试,或请用户自己看图。';

export function lookRejectedText(status: number | undefined): string {
  let why = '文字模型拒绝了这次请求';
  if (status === 401 || status === 403) why = '文字模型的密钥无效或没有权限';
  else if (status === 429) why = '文字模型请求过于频繁或额度不足';
  else if (status !== undefined && status >= 500) why = '文字模型服务暂时不可用';
  return '看图失败:' + why + '。';
}

function describe(parts: { use: string; when: string; args?: string; returns: string }): string {
  const lines = ['用途:' + parts.use, '何时使用:' + parts.when];
  if (parts.args) lines.push('参数:' + parts.args);
  lines.push('返回:' + parts.returns);
  return lines.join('\n');
}

export const DESCRIPTIONS: Record<string, string> = {
  list_projects: describe({
    use: '列出用户的项目和每个项目里的画布。',
    when: '不确定要在哪个画布上工作时先调用它。',
    returns:
      '每个项目的 id、title、type(single:一个画布;drama:每集一个画布)、canvases 列表;打开着画布时有 openCanvasId;项目文件夹丢失时 missing 为 true,这样的项目打不开。',
  }),
  create_project: describe({
    use: '在默认文件夹里新建项目。',
    when: '用户要开始新作品时。single 适合商品图和广告视频;drama 是短剧,每集一个画布。',
    args: 'title 项目名(必填);type 为 single 或 drama(必填);episodes 只用于短剧,初始集数 1 到 50。',
    returns: '新项目和它的画布 id。新项目不会自动打开,接着用 open_canvas 打开。',
  }),
  open_canvas: describe({
    use: '打开一个画布,之后其他工具都作用在它上面;用户看到的页面也会切过去。',
    when: '开始编辑某个画布之前。',
    args: 'canvasId:list_projects 给出的画布 id。',
    returns: '画布摘要(节点和连线)。',
  }),
  get_canvas: describe({
    use: '查看当前打开的画布上的节点和连线。',
    when: '修改之前和之后确认画布的样子。',
    returns:
      '节点列表:id、type、title、text(文本节点内容)、prompt、count(一次生成的图片数)、aspect、status(idle 未开始、running 生成中、waiting 等上游、done 完成、failed 失败)、error、x 和 y(x 向右增大,y 向下增大)、width、height、hasContent(有没有内容)、children(批量节点的子节点)、batchRoot(批量结果所属的节点)。连线 from → to 表示生成 to 时会用 from 的内容作输入。媒体内容本身不会返回。',
  }),
  edit_canvas: describe({
    use: '一次执行多个画布编辑操作,按顺序执行,要么全部成功,要么什么都不改。',
    when: '新增、修改、删除节点,或连线、断线时。',
    args:
      'actions:最多 ' +
      MAX_EDIT_ACTIONS +
      ' 个操作。action 为 add_node(nodeType、title、content、prompt、aspect、x、y、ref)、update_node(id、title、content、prompt、aspect、x、y)、delete_node(id)、connect(from、to)、disconnect(from、to)。content 只用于文本节点;prompt 写进节点的组合提示词,用户看得见也能改;提示词里可以用 "@[node:节点id]" 引用已连上的节点(先连线;同一次调用里新建的节点还没有 id),这样只用被引用的素材,否则用所有连上的素材。aspect 只用于图片节点(' +
      ASPECTS.join('、') +
      '),默认按画布设置,小红书常用 3:4,抖音常用 9:16。x 和 y 要么都给,要么都不给,不给时自动排在已有内容右边的一行。ref 给新节点起个临时名字,本批后面的操作可以用它代替 id。',
    returns: '新建节点的 id(created)和节点数、连线数。只能撤销紧接着的上一次编辑。',
  }),
  multi_view: describe({
    use: '从一张已经有图的主体图一步建好多视图节点:连线、引用主体图的完整提示词,排在主体图右侧一列。',
    when: '用户要三视图或多角度图时。它不会生成;告诉用户要出几张图,再调用 generate。',
    args: 'nodeId 主体图节点(必填);views 可选 front、side、back、three-quarter、top,默认正面、侧面、背面;layout 为 sheet(一张 16:9 的图里从左到右画所有视图)或 separate(每个视图一个节点,从上到下,商品 1:1,人物 3:4);subject 为 product 或 person。',
    returns: '新节点和要生成的图片总数。可以像编辑一样撤销。',
  }),
  import_asset: describe({
    use: '把用户在对话里发来的图片或视频放进当前画布,成为一个节点。文件存进画布所属项目的素材库。',
    when:
      '用户发来附件并要放到画布上时。path 必须是消息末尾 ' +
      ATTACHMENT_MARKER +
      ' 附件说明里列出的路径,不能用网址或其他本地路径。',
    args: 'path 附件路径(必填);title 节点标题,默认用文件名。支持 png、jpg、webp、gif 图片和 mp4、mov、webm 视频。',
    returns: '新节点的 id。撤销会去掉节点,文件留在素材库里。',
  }),
  export_asset: describe({
    use: '把有内容的图片、视频、镜头节点存成文件,放进某个作品自己的文件夹,用于上传发布平台。',
    when: '用户要发布或导出作品时。',
    args:
      'nodeIds 最多 ' +
      MAX_EXPORT_NODES +
      ' 个节点,文件按顺序命名 01、02……(封面放第一个);dir 必须是 works_create 返回的文件夹。再次导出会覆盖同编号的文件。文本和卡片节点、正在生成或没有内容的节点都会被拒绝,有一个不行整次都不执行。',
    returns: '写出的文件路径和字节数。',
  }),
  add_storyboard: describe({
    use: '铺出分镜:每个镜头一张镜头卡片,每个角色、每个场景各一张卡片,并连到用到它们的镜头。',
    when: '用户要把剧本或分镜铺到画布上时。卡片不能直接生成;要出定妆图,新建一个图片节点连到卡片上。',
    args:
      'shots 最多 ' +
      MAX_STORYBOARD_SHOTS +
      ' 个镜头:description 画面描述(生成镜头视频的提示词)、shotType 景别(远景/全景/中景/近景/特写)、shotScene 内景或外景、sceneName、characters(同一角色各镜头用同一个名字)、dialogue、subtitle、seconds(至少 4,更短按 4 算);aspect、resolution 可选。',
    returns: '镜头数和角色、场景卡片。不能撤销。',
  }),
  generate: describe({
    use: '开始生成节点内容,会扣用户的额度。',
    when:
      '节点的提示词写好后。调用前先用 get_canvas 的 count 告诉用户要出多少张图、多少段视频。一次最多 ' +
      MAX_GENERATE_NODES +
      ' 个节点。',
    args: 'nodes:每项 nodeId(必填)、prompt(也会写进节点的组合提示词)、mode(text、image、video、audio,默认按节点类型)、replace(节点已有结果时,确认用新结果替换它,替换后无法恢复)。直接连着的图片、视频、音频输入有内容就会用上;它们在同一次调用里或正在生成时会等它们完成;上游失败、被停止、被删除或断开时,等待的节点失败并说明是哪个上游。没有内容又不在本次调用里的输入会让整批被拒绝。只看直接的媒体连线,不经过卡片;切换或关闭画布会丢掉等待。已有内容却没给 replace、重复或正在生成的节点、不能生成的类型和卡片都会被拒绝。提交后节点也可能一直未开始(模型设置不完整,或用户接手了)。',
    returns: '立刻返回每个节点的模式、图片数和等待情况;用 get_generation 查看进度。',
  }),
  get_generation: describe({
    use: '查看最多 ' + MAX_QUERY_IDS + ' 个节点的生成进度。',
    when: '调用 generate 之后隔一段时间查一次:图片要几十秒,视频要几分钟。',
    args: 'nodeIds 要查的节点。',
    returns:
      '每个节点的 status(done 完成、running 进行中、waiting 等上游、failed 失败、idle 未开始、missing 已不在画布上;generate 之后马上是 idle 说明没有开始)、waitingFor、error(服务商的原话,例如内容审核没过要改写提示词)、批量节点的 children 和 failures(有一个子节点成功批量就算完成)、counts;只有所有节点都完成或失败时 done 才是 true。',
  }),
  look: describe({
    use:
      '你自己看不到图片,这是唯一的看图方式:Canvas 用它配置的文本模型回答关于 1 到 ' +
      MAX_LOOK_IMAGES +
      ' 张图片的问题(图片节点,或带定妆图的卡片),按给出的顺序叫做图片1、图片2……',
    when: '要检查图片内容时。会花一点额度,第一次用之前告诉用户。',
    args:
      'nodeIds 图片节点;question 最多 ' +
      MAX_QUESTION_CHARS +
      ' 字,写清要检查什么。回答最多 ' +
      MAX_ANSWER_UNITS +
      ' 字。',
    returns:
      '模型的回答。它只是模型的看法,转告用户时说成 Canvas 看到的("Canvas 看过后说……")。不会改动画布。正在生成或没有图的节点、没配文本模型、模型看不了图时会被拒绝;回答明显没看图时,也当作模型看不了图。',
  }),
  undo: describe({
    use: '撤销上一次 edit_canvas(multi_view 和 import_asset 也算编辑)。只能撤销一步。',
    when: '刚做的编辑错了,而且之后什么都没发生时。generate 或 add_storyboard 之后不能撤销;有节点在等待或生成、或编辑后有节点生成出结果、或画布之后又被改过时也不能撤销。',
    returns: '撤销后的节点数和连线数。画布恢复到那次编辑之前的样子。',
  }),
};

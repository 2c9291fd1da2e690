// The canvas assistant's own texts and limits.
export const MAX_MODEL_CALLS = 24;
export const RESULT_LIMIT = 16_000;
export const ERROR_LIMIT = 300;
export const HISTORY_LIMIT = 60;
export const PANEL_WIDTH = 380;
export const MAX_SELECTED_IDS = 20;
export const PREFERRED_MODEL = 'qwen3.7-plus';
export const GENERATION_WAIT_MS = 90_000;
export const GENERATION_POLL_MS = 4000;

export const OPEN_KEY = 'canvas-assistant-open';
export const MODEL_KEY = 'canvas-assistant-model';

export const TOOL_LABELS: Record<string, string> = {
  get_canvas: '查看画布',
  edit_canvas: '修改画布',
  multi_view: '生成多视图节点',
  add_storyboard: '铺分镜',
  generate: '开始生成',
  get_generation: '查看生成进度',
  look: '看图',
  undo: '撤销',
};

export const TEXT_PANEL_TITLE = '画布助手';
export const TEXT_TOGGLE = '画布助手';
export const TEXT_NO_REPLY = '(模型没有给出回复)';
export const TEXT_TOO_MANY_STEPS = '这次操作步骤太多,我先停在这里。画布上已经做完的改动都保留着,你可以让我接着做。';
export const TEXT_STOPPED = '已停止';
export const TEXT_INTERRUPTED = '已中断';
export const TEXT_USER_STOPPED_NOTE = '(用户停止了这次操作)';
export const TEXT_FAILED_NOTE = '(这次操作出错中断了)';
export const TEXT_STOPPED_ERROR = '已停止。画布上已经做完的改动会保留。';
export const TEXT_CHAT_FAILED = '对话失败,请稍后再试。';
export const TEXT_BAD_JSON = '参数不是合法的 JSON。';
export const TEXT_NOT_OBJECT = '参数要是一个 JSON 对象。';
export const TEXT_DONE = '完成';
export const TEXT_RUN_FAILED = '执行失败。';
export const TEXT_CUT = '…(结果太长,已截断)';
export const TEXT_NO_MODELS = '没有可用的对话模型,请确认已登录';
export const TEXT_MODELS_FAILED = '读取对话模型失败,请确认已登录';
export const TEXT_MODEL_PLACEHOLDER = '选择模型';
export const TEXT_CLEAR = '清空这张画布的对话';
export const TEXT_CLOSE = '收起';
export const TEXT_EMPTY = '我能直接操作这张画布:建节点、连线、写提示词、出三视图、铺分镜,也能帮你生成并检查结果。';
export const SUGGESTIONS = ['看看这张画布上有什么', '给选中的图出一组三视图', '写一个 6 个镜头的分镜并铺到画布上'];
export const TEXT_THINKING = '思考中…';
export const TEXT_LOADING_CANVAS = '画布加载中…';
export const TEXT_BUSY_ELSEWHERE = '助手正在另一张画布上工作…';
export const TEXT_INPUT_PLACEHOLDER = '让助手帮你搭画布、写提示词、生成…(Enter 发送,Shift+Enter 换行)';
export const TEXT_SEND = '发送';
export const TEXT_STOP = '停止';
export const TEXT_GENERATION_WAIT_NOTE =
  '在这里调用时,它会先等一会儿(最多约 90 秒),有结果或时间到了才返回,不需要反复调用。';

export function unknownToolText(name: string): string {
  return '没有叫 ' + name + ' 的工具。';
}

export function selectedText(count: number): string {
  return '已选中 ' + count + ' 个节点,会一起告诉助手';
}

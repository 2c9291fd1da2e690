// The agent bridge's own texts, as the agent and the user see them.

export const TEXT_DUPLICATE_TOOL = '工具名重复：';
export const TEXT_CALL_WITHOUT_NAME = '收到的工具调用缺少工具名。';
export const TEXT_BAD_HANDLER_RESULT = '处理函数必须返回 { summary: string, data? }，实际返回的不是带 summary 的对象。';
export const TEXT_SIGN_IN_INCOMPLETE = '收到的登录请求不完整。';
export const TEXT_LOGIN_FAILED = '登录失败,请稍后再试';

export function notReadyText(name: string): string {
  return '应用现在不能执行 ' + name + '，可能刚切换了页面，请重新查看可用的工具。';
}

// The question when QuillfenCoding asks to sign in with another account than the user's.
export const TEXT_SWITCH_TITLE = '切换到 QuillfenCoding 的账号?';
export const TEXT_SWITCH_CONFIRM = '切换账号';
export const TEXT_SWITCH_CANCEL = '保持当前';
export const TEXT_SWITCH_FAILED = '没有切换成功';

export function switchMessage(current: string): string {
  return (
    'QuillfenCoding 登录的是另一个账号,它想操作这里的画布。切换后会退出当前账号(' +
    current +
    '),改用 QuillfenCoding 的账号登录。'
  );
}

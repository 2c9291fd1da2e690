// What a workflow run says to the user.
export const NO_UNITS = '画布上还没有可执行的生成配置';
export const CYCLE = (n: number) => `工作流成环无法执行(涉及 ${n} 个单元),请检查连线`;
export const NOT_IN_PLAN = '该节点不在工作流中';
// Shot cards generate from their own card, not as steps of a workflow.
export const SHOTS_RUN_ON_CARDS = '镜头卡不作为工作流单元运行,请在镜头卡上点「生成本镜视频」';
export const NO_UNITS_BUT_SHOTS = `${NO_UNITS}:${SHOTS_RUN_ON_CARDS}`;
export const SHOT_NOT_IN_PLAN = `${NOT_IN_PLAN}:${SHOTS_RUN_ON_CARDS}`;
export const ALL_REUSED = '所有内容都没有变化,已直接复用现有结果';
export const BREAKPOINT = (done: number) =>
  `工作流已停在断点:完成 ${done} 个单元,请修复失败节点后再次运行(已完成的不会重跑)`;
export const STOPPED = (done: number) => `工作流已停止:完成 ${done} 个单元`;
export const FINISHED = (done: number, reused: number) =>
  `工作流完成:执行 ${done} 个单元` + (reused > 0 ? `,复用 ${reused} 个` : '');
export const NO_STEPS = '没有需要执行的步骤';
export const SUBMITTED = '已提交设备端离线执行,关闭客户端也会继续';
export const SUBMIT_FAILED = '离线执行提交失败(设备端可能还未升级)';
export const BG_SUCCESS = '离线工作流已完成,产物已回填画布';
export const BG_STOPPED = '离线工作流已停止';
export const BG_BREAKPOINT = '离线工作流停在断点,修复失败节点后可再次运行';
export const BG_UNWRITTEN = (n: number) => `离线工作流已完成,有 ${n} 个产物未能回填,重新打开画布时会再试`;
export const RESUMED = '检测到进行中的离线工作流,已恢复进度';
export const STOP_SENT = '已通知设备停止(当前步骤完成后生效)';
export const STOP_AFTER_UNIT = '将在当前单元完成后停止';
export const TITLE_MERGED = '合并视频';
export const TITLE_BG_VIDEO = '离线生成视频';
export const TITLE_BG_IMAGE = '离线生成图片';

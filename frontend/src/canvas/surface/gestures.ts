// The plane's pointer gestures as the help lists name them: the zoom control's list and the
// header's shortcut list both show these rows, so neither can drift from what the tools do.
export interface GestureRow {
  keys: string[];
  meaning: string;
}

export const GESTURE_ROWS: readonly GestureRow[] = [
  { keys: ['空格', '拖动'], meaning: '平移视图(中键拖动亦可)' },
  { keys: ['滚轮'], meaning: '缩放画布' },
  { keys: ['缩放滑杆'], meaning: '精确调整缩放' },
  { keys: ['拖动空白处'], meaning: '框选多个节点' },
  { keys: ['Ctrl / Cmd', '拖动'], meaning: '追加框选' },
  { keys: ['Shift / Ctrl / Cmd', '点击'], meaning: '追加选择节点' },
];

// Asks the user what the canvas library cannot decide alone: whether to save a canvas that
// loomhall refused because the save would drop most of its nodes.
import { useCanvasQuestions, type WipeQuestion } from '../stores/canvas_library';
import { confirmDialog } from './dialog_service';

export const TEXT_WIPE_TITLE = '确认保存这次大幅删除？';
export const TEXT_WIPE_CONFIRM = '确认保存';
export const TEXT_WIPE_CANCEL = '暂不保存';

export function wipeText(prevNodes: number, newNodes: number): string {
  return `本机服务里这张画布还有 ${prevNodes} 个节点，这次保存后只剩 ${newNodes} 个。确认后覆盖保存（旧版本仍在版本记录里）。`;
}

// Asks each question once as it comes; the function it gives stops listening.
export function askCanvasQuestions(): () => void {
  const asked = new WeakSet<WipeQuestion>();
  const ask = (wipes: readonly WipeQuestion[]) => {
    for (const q of wipes) {
      if (asked.has(q)) continue;
      asked.add(q);
      void confirmDialog(TEXT_WIPE_TITLE, {
        message: wipeText(q.prevNodes, q.newNodes),
        confirmLabel: TEXT_WIPE_CONFIRM,
        cancelLabel: TEXT_WIPE_CANCEL,
        danger: true,
      }).then((ok) => q.answer(ok));
    }
  };
  ask(useCanvasQuestions.getState().wipes);
  return useCanvasQuestions.subscribe((s) => ask(s.wipes));
}

// The tool that has a model look at image nodes and answer a question about them.
import { EMPTY_ANSWER } from '../generation/providers';
import type { LookImage, ToolHandlers, ToolKit } from './canvas_tool_host';
import { isImageRefusal } from './generation_rules';
import { idList, invalid, join, lookupNodes, repeated, typed } from './tool_args';
import { ToolError } from './tool_result';
import { busyMessage, cutText, cutTitle, hasContent } from './tool_rules';
import * as T from './tool_texts';
import { scalarText as str } from '../util/read';

export function lookTool({ host, open }: ToolKit): ToolHandlers {
  return {
    async look(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      const question = str(args.question).trim();
      if (ids.length === 0) invalid('没有要看的节点');
      if (ids.length > T.MAX_LOOK_IMAGES) invalid('一次最多看 ' + T.MAX_LOOK_IMAGES + ' 张图,请分几次');
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 出现了多次');
      if (question === '') invalid('question 不能为空:写清要检查什么');
      if ([...question].length > T.MAX_QUESTION_CHARS) invalid('question 最多 ' + T.MAX_QUESTION_CHARS + ' 字');
      const nodes = lookupNodes(ids, c);
      const wrong = nodes.filter((n) => !['image', 'character', 'scene', 'prop'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不是图片节点,也不是角色、场景、道具卡片,看不了');
      const busy = nodes.map((n) => busyMessage(n, c)).filter((m): m is string => !!m);
      if (busy.length) invalid(busy.join(';'));
      const empty = nodes.filter((n) => !hasContent(n));
      if (empty.length) invalid('节点 ' + join(empty.map((n) => n.id)) + ' 里还没有图,先生成或换一个节点');
      const images: LookImage[] = nodes.map((n) => ({
        id: n.id,
        title: cutTitle(n.title),
        content: str(n.metadata?.content),
        storageKey: str(n.metadata?.storageKey),
        mimeType: str(n.metadata?.mimeType),
      }));
      const prompt = lookPrompt(images, question);
      const answer = (await host.look(prompt, images)).trim();
      if (isImageRefusal(answer)) throw new ToolError('APP_ERROR', T.TEXT_LOOK_CANNOT_SEE);
      const text = answer === EMPTY_ANSWER ? undefined : cutText(answer, T.MAX_ANSWER_UNITS);
      if (!text) throw new ToolError('APP_ERROR', T.TEXT_LOOK_NO_ANSWER);
      return { summary: 'Canvas 看了 ' + images.length + ' 张图并回答了问题', data: { text } };
    },
  };
}

export function lookPrompt(images: readonly LookImage[], question: string): string {
  return [
    '下面按顺序附上 ' + images.length + ' 张图片:',
    ...images.map((img, i) => '图片' + (i + 1) + ':「' + img.title + '」(节点 ' + img.id + ')'),
    '',
    '只根据这些图片回答,不确定就直接说不确定,不要猜;提到图片时叫它们图片1、图片2……;用中文回答,不超过 600 字。',
    '如果你看不到任何图片,只回答“' + T.CANT_SEE_MARKER + '”这几个字,不要回答别的。',
    '',
    '问题:' + question,
  ].join('\n');
}

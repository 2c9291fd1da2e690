// The tools that start generation on nodes and report how it goes.
import type { CanvasNode } from '../canvas/types';
import type { CanvasOp } from '../canvas/operations';
import type { ToolHandlers, ToolKit } from './canvas_tool_host';
import { blockedMessage, planGenerationWaits } from './generation_rules';
import { idList, invalid, join, lookupNodes, nodesOf, repeated, typed } from './tool_args';
import {
  busyNodeIds,
  cutText,
  defaultModeOf,
  hasContent,
  isNodeBusy,
  nodeImageCount,
  nodePrompt,
  promptPatch,
  toolStatus,
  waitingOf,
} from './tool_rules';
import * as T from './tool_texts';
import { recordOf as record, scalarText as str } from '../util/read';

export function generateTools({ journal, open, fallbackCount }: ToolKit): ToolHandlers {
  return {
    generate(args) {
      const c = open();
      const items = (Array.isArray(args.nodes) ? args.nodes : []).map(record);
      if (items.length === 0) invalid('没有要生成的节点');
      if (items.length > T.MAX_GENERATE_NODES) invalid('一次最多生成 ' + T.MAX_GENERATE_NODES + ' 个节点,请分几次');
      const ids = items.map((it) => str(it.nodeId));
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 在同一次调用里出现了多次,会重复扣额度');
      const nodes = lookupNodes(ids, c);
      const cards = nodes.filter((n) => ['character', 'scene', 'prop'].includes(n.type));
      if (cards.length)
        invalid(
          '节点 ' +
            typed(cards) +
            ' 是角色、场景、道具卡片,不能直接生成。要出定妆图:用 edit_canvas 新增一个 image 节点并写好提示词,把它连到这张卡片(from 图片、to 卡片),再对图片节点调用 generate。',
        );
      const wrong = nodes.filter((n) => !['text', 'image', 'video', 'audio', 'shot'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不能生成:只有文字、图片、视频、音频、镜头节点能生成');
      const busySet = busyNodeIds(c);
      const busy = nodes.filter(
        (n) => toolStatus(n) === 'running' || isNodeBusy(n, c.workflowActive !== false) || busySet.has(n.id),
      );
      if (busy.length)
        invalid('节点 ' + join(busy.map((n) => n.id)) + ' 正在生成,再提交会重复扣额度。等它完成后再生成');
      const waiting = nodes.filter((n) => waitingOf(c, n.id));
      if (waiting.length)
        invalid('节点 ' + join(waiting.map((n) => n.id)) + ' 已经在等上游完成,上游成功后会自动开始,不要重复提交');
      const full = nodes.filter((n, i) => (toolStatus(n) === 'done' || hasContent(n)) && items[i].replace !== true);
      if (full.length)
        invalid(
          '节点 ' +
            join(full.map((n) => n.id)) +
            ' 里已经有内容,再生成会替换它的当前内容,替换后无法恢复。确认要替换的话,在那一项里加 replace: true',
        );
      const promptOf = (i: number) => str(items[i].prompt);
      const bare = nodes.filter((n, i) => promptOf(i).trim() === '' && nodePrompt(n).trim() === '');
      if (bare.length)
        invalid('节点 ' + join(bare.map((n) => n.id)) + ' 没有提示词,请在调用里给 prompt,或先用 edit_canvas 写好');
      const plan = planGenerationWaits(ids, c);
      if (plan.blocked.length) invalid(blockedMessage(plan.blocked, c.snapshot.nodes));
      if (plan.cycle.length)
        invalid(
          '节点 ' +
            join(plan.cycle) +
            ' 在这次提交里互相等对方的结果,永远开始不了。检查它们之间的连线,去掉成环的那条再提交',
        );

      const ops: CanvasOp[] = [];
      nodes.forEach((n, i) => {
        if (promptOf(i).trim() !== '')
          ops.push({ type: 'update_node', id: n.id, metadata: promptPatch(n.type, promptOf(i), n) });
      });
      const modes = nodes.map((n, i) => str(items[i].mode) || str(n.metadata?.generationMode) || defaultModeOf(n.type));
      nodes.forEach((n, i) => {
        const op: CanvasOp = { type: 'run_generation', nodeId: n.id, mode: modes[i] };
        if (promptOf(i) !== '') op.prompt = promptOf(i);
        const after = plan.waiting.get(n.id);
        if (after) op.after = after;
        ops.push(op);
      });
      const result = c.applyOps(ops);
      journal.current = { canvasId: c.snapshot.projectId, kind: 'generate' };
      const updated = new Map(result.nodes.map((n) => [n.id, n]));
      let images = 0;
      let imageItems = 0;
      const counts = { video: 0, audio: 0, text: 0 };
      const data = nodes.map((n, i) => {
        const entry: Record<string, unknown> = { nodeId: n.id, mode: modes[i] };
        if (modes[i] === 'image') {
          const count = nodeImageCount(updated.get(n.id) ?? n, fallbackCount(), c.generationDefaults);
          entry.images = count;
          images += count;
          imageItems++;
        } else if (modes[i] in counts) counts[modes[i] as keyof typeof counts]++;
        const after = plan.waiting.get(n.id);
        if (after) {
          entry.status = 'waiting';
          entry.waitingFor = after;
        }
        return entry;
      });
      const parts: string[] = [];
      if (images) parts.push(images + ' 张图片(' + imageItems + ' 个节点)');
      if (counts.video) parts.push(counts.video + ' 段视频');
      if (counts.audio) parts.push(counts.audio + ' 段音频');
      if (counts.text) parts.push(counts.text + ' 段文字');
      const w = plan.waiting.size;
      return {
        summary:
          '已提交生成 ' +
          parts.join('、') +
          (w ? ',其中 ' + w + ' 个节点要等上游节点完成后自动开始' : '') +
          ',用 get_generation 确认是否开始并查看进度',
        data: { nodes: data },
      };
    },

    get_generation(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      if (ids.length === 0) invalid('nodeIds 不能为空');
      if (ids.length > T.MAX_QUERY_IDS) invalid('一次最多查 ' + T.MAX_QUERY_IDS + ' 个节点');
      const byId = nodesOf(c);
      const busy = busyNodeIds(c);
      const counts: Record<string, number> = { done: 0, running: 0, failed: 0, idle: 0, missing: 0, waiting: 0 };
      const nodes = ids.map((id) => {
        const n = byId.get(id);
        if (!n) {
          counts.missing++;
          return { id, status: 'missing' };
        }
        const out: Record<string, unknown> = { id };
        let status: string = busy.has(id) ? 'running' : toolStatus(n);
        const waits = waitingOf(c, id);
        if (status !== 'running' && waits) status = 'waiting';
        out.status = status;
        if (status === 'waiting') out.waitingFor = waits;
        const childIds = Array.isArray(n.metadata?.batchChildIds)
          ? (n.metadata.batchChildIds as unknown[]).map(str)
          : [];
        const failures = childIds
          .map((cid) => byId.get(cid))
          .filter((ch): ch is CanvasNode => !!ch && toolStatus(ch) === 'failed')
          .map((ch) => ({ id: ch.id, error: cutText(ch.metadata?.errorDetails) ?? '生成失败' }));
        if (status === 'failed') {
          const childErrors = [...new Set(failures.map((f) => f.error))];
          out.error = cutText(n.metadata?.errorDetails) ?? (childErrors.length ? childErrors.join('；') : '生成失败');
        }
        if (childIds.length) out.children = childIds.slice(0, 100);
        if (failures.length) out.failures = failures;
        counts[status]++;
        return out;
      });
      const order: [string, string][] = [
        ['done', '完成'],
        ['waiting', '等上游'],
        ['running', '进行中'],
        ['failed', '失败'],
        ['idle', '未开始'],
        ['missing', '已不在画布上'],
      ];
      const shown: Record<string, number> = {
        done: counts.done,
        running: counts.running,
        failed: counts.failed,
        idle: counts.idle,
        missing: counts.missing,
      };
      if (counts.waiting) shown.waiting = counts.waiting;
      return {
        summary: order
          .filter(([k]) => counts[k] > 0)
          .map(([k, label]) => counts[k] + ' 个' + label)
          .join('、'),
        data: { done: counts.done + counts.failed === ids.length, counts: shown, nodes },
      };
    },
  };
}

// The tools that read and change the open canvas: read it, edit it, lay out multi-view shots
// of a subject, and lay out a storyboard.
import { ToolError } from './tool_result';
import type { ToolHandlers, ToolKit } from './canvas_tool_host';
import { planCanvasEdit, type EditAction } from './canvas_edit';
import { multiViewActions, multiViewColumn } from './multi_view';
import { idList, invalid, nodesOf, repeated } from './tool_args';
import { busyMessage, cutTitle, hasContent, nodeImageCount } from './tool_rules';
import * as T from './tool_texts';
import { recordOf as record, scalarText as str } from '../util/read';

export function editTools({ host, journal, open, fallbackCount, summaryOf, applyEdit }: ToolKit): ToolHandlers {
  return {
    get_canvas() {
      const c = open();
      return {
        summary:
          '「' +
          cutTitle(c.snapshot.title) +
          '」有 ' +
          c.snapshot.nodes.length +
          ' 个节点、' +
          c.snapshot.connections.length +
          ' 条连线',
        data: summaryOf(c),
      };
    },

    edit_canvas(args) {
      const c = open();
      const plan = planCanvasEdit(args.actions, c.snapshot, host.newId);
      const result = applyEdit(c, plan.ops);
      const others = plan.ops.length - plan.created.length;
      return {
        summary:
          '已修改画布:新增 ' +
          plan.created.length +
          ' 个节点' +
          (others !== 0 ? ',另有 ' + others + ' 处改动' : '') +
          '。现在共 ' +
          result.nodes.length +
          ' 个节点、' +
          result.connections.length +
          ' 条连线',
        data: { created: plan.created, nodeCount: result.nodes.length, connectionCount: result.connections.length },
      };
    },

    multi_view(args) {
      const c = open();
      const id = str(args.nodeId);
      const subject = nodesOf(c).get(id);
      if (!subject) invalid('找不到节点 ' + id);
      if (subject.type !== 'image')
        invalid('节点 ' + id + '(' + subject.type + ') 不是图片节点;多视图要从一张有图的主体图出');
      const busy = busyMessage(subject, c);
      if (busy) invalid(busy);
      if (!hasContent(subject)) invalid('节点 ' + id + ' 里还没有图,先生成主体图并确认后再出多视图');
      const views =
        Object.hasOwn(args, 'views') && args.views !== undefined ? idList(args.views) : ['front', 'side', 'back'];
      if (views.length === 0) invalid('views 不能为空');
      if (repeated(views).length) invalid('views 里有重复的视角');
      const layout = args.layout === 'separate' ? 'separate' : 'sheet';
      const kind = args.subject === 'person' ? 'person' : 'product';
      const planned = multiViewActions(subject, views, layout, kind);
      const column = multiViewColumn(subject, planned.length, c.snapshot.nodes);
      const actions: EditAction[] = [];
      planned.forEach((p, i) => {
        actions.push({
          action: 'add_node',
          ref: '__multi_view_' + i,
          nodeType: 'image',
          title: p.title,
          prompt: p.prompt,
          aspect: p.aspect,
          x: column.x,
          y: column.ys[i],
        });
        actions.push({ action: 'connect', from: id, to: '__multi_view_' + i });
      });
      const plan = planCanvasEdit(actions, c.snapshot, host.newId);
      const result = applyEdit(c, plan.ops);
      const after = new Map(result.nodes.map((n) => [n.id, n]));
      const nodes = plan.created.map((n, i) => {
        const made = after.get(n.id);
        return {
          nodeId: n.id,
          title: n.title ?? '',
          views: planned[i].views,
          count: made ? nodeImageCount(made, fallbackCount(), c.generationDefaults) : 1,
        };
      });
      const images = nodes.reduce((sum, n) => sum + n.count, 0);
      return {
        summary:
          '已在主体图右边新建 ' +
          nodes.length +
          ' 个视图节点并连好线,还没有生成;生成要再调用 generate,共 ' +
          images +
          ' 张图',
        data: { nodes, images },
      };
    },

    add_storyboard(args) {
      open();
      const apply = host.storyboard();
      if (!apply) throw new ToolError('NO_OPEN_CANVAS', T.TEXT_NO_OPEN_CANVAS);
      const shots: unknown[] = Array.isArray(args.shots) ? args.shots : [];
      if (shots.length === 0) invalid('没有镜头');
      if (shots.length > T.MAX_STORYBOARD_SHOTS)
        invalid(
          '一次最多 ' +
            T.MAX_STORYBOARD_SHOTS +
            ' 个镜头;同一张画布不要分几次铺(每次都会重新建一套角色、场景卡片),请按集或段落分到不同画布',
        );
      if (!shots.some((s) => str(record(s).description).trim() !== ''))
        invalid('至少要有一个镜头写了 description(画面描述),它是生成镜头视频的提示词');
      const options: { aspect?: string; resolution?: string } = {};
      if (typeof args.aspect === 'string') options.aspect = args.aspect;
      if (typeof args.resolution === 'string') options.resolution = args.resolution;
      const canvasId = host.canvas()!.snapshot.projectId;
      const result = apply(shots, options);
      if (!result || !(result.shots > 0)) throw new ToolError('APP_ERROR', T.TEXT_STORYBOARD_EMPTY);
      journal.current = { canvasId, kind: 'storyboard' };
      return {
        summary:
          '已铺出 ' +
          result.shots +
          ' 个镜头、' +
          result.characters.length +
          ' 个角色、' +
          result.scenes.length +
          ' 个场景',
        data: result,
      };
    },
  };
}

// The tools that work without an open canvas: list projects, make one, open a canvas.
import { ToolError, type HandlerResult } from './tool_result';
import type { CanvasContext } from '../stores/agent_panel_store';
import type { ToolHandlers, ToolKit } from './canvas_tool_host';
import { invalid } from './tool_args';
import { cutText, cutTitle, projectSummary, type ProjectLike } from './tool_rules';
import * as T from './tool_texts';
import { scalarText as str } from '../util/read';

export function projectTools({ host, journal, summaryOf }: ToolKit): ToolHandlers {
  return {
    async list_projects() {
      const projects = await host.projects();
      const openId = host.canvas()?.snapshot.projectId;
      const data: Record<string, unknown> = {};
      if (openId) data.openCanvasId = openId;
      data.projects = projects.map(projectSummary);
      return {
        summary: '共 ' + projects.length + ' 个项目' + (openId ? ',当前打开着一个画布' : ',当前没有打开画布'),
        data,
      };
    },

    async create_project(args) {
      const title = str(args.title).trim();
      if (title === '') invalid('项目名不能为空');
      const type = str(args.type);
      const episodes = typeof args.episodes === 'number' ? Math.round(args.episodes) : undefined;
      if (Object.hasOwn(args, 'episodes') && args.episodes !== undefined) {
        if (type !== 'drama' || episodes === undefined || !(episodes >= 1 && episodes <= 50))
          invalid('episodes 只用于短剧项目,范围 1 到 50');
      }
      let project: ProjectLike;
      try {
        project = await host.createProject({ type, title, ...(episodes !== undefined ? { episodes } : {}) });
      } catch (err) {
        throw new ToolError(
          'APP_ERROR',
          '新建项目失败:' + (cutText(err instanceof Error ? err.message : str(err)) ?? '原因不明'),
        );
      }
      const summary = projectSummary(project);
      return {
        summary: '已新建项目「' + cutTitle(project.title) + '」,包含 ' + (project.canvases ?? []).length + ' 个画布',
        data: summary,
      };
    },

    async open_canvas(args) {
      const id = str(args.canvasId);
      const projects = await host.projects();
      const project = projects.find((p) => (p.canvases ?? []).some((c) => c.id === id));
      if (!project) invalid('找不到画布 ' + id + ',请用 list_projects 确认');
      if (project.missing === true) invalid('项目「' + cutTitle(project.title) + '」的文件夹找不到了,无法打开');
      const answer = (c: CanvasContext): HandlerResult => ({
        summary: '已打开「' + cutTitle(c.snapshot.title) + '」,有 ' + c.snapshot.nodes.length + ' 个节点',
        data: summaryOf(c),
      });
      const now = host.canvas();
      if (now && now.snapshot.projectId === id && now.loaded !== false) return answer(now);
      if (!now || now.snapshot.projectId !== id) {
        host.navigate('/canvas/' + id);
        journal.current = null;
      }
      let previous: string | undefined;
      for (let look = 0; look < T.OPEN_CANVAS_LOOKS; look++) {
        const c = host.canvas();
        if (c && c.snapshot.projectId === id) {
          if (c.loaded === true) return answer(c);
          if (c.loaded === undefined) {
            const counts = c.snapshot.nodes.length + '/' + c.snapshot.connections.length;
            if (counts === previous) return answer(c);
            previous = counts;
          } else previous = undefined;
        } else previous = undefined;
        await host.wait(T.OPEN_CANVAS_INTERVAL_MS);
      }
      throw new ToolError('APP_NOT_READY', T.TEXT_OPEN_TIMEOUT);
    },
  };
}

// The tools that move files: bring one from the inbox onto the canvas, export nodes' media to the
// works folder.
import type { CanvasNode } from '../canvas/types';
import type { CanvasOp } from '../canvas/operations';
import type { ToolHandlers, ToolKit } from './canvas_tool_host';
import { checkInboxPath, checkWorksDir } from './file_paths';
import { idList, invalid, join, lookupNodes, repeated, typed } from './tool_args';
import { ToolError } from './tool_result';
import { busyNodeIds, cutTitle, defaultPlacement, toolStatus } from './tool_rules';
import * as T from './tool_texts';
import { scalarText as str } from '../util/read';

export function fileTools({ host, open, applyEdit }: ToolKit): ToolHandlers {
  return {
    async import_asset(args) {
      const c = open();
      const file = checkInboxPath(str(args.path), await host.inboxRoots());
      const canvasId = c.snapshot.projectId;
      const stored = await host.importFile({ path: file.path, name: file.name, mime: file.mime }, canvasId);
      const now = host.canvas();
      if (!now || now.snapshot.projectId !== canvasId || now.loaded === false)
        throw new ToolError('APP_NOT_READY', T.TEXT_IMPORT_SWITCHED);
      const there = now.snapshot.nodes.find((n) => n.metadata?.storageKey === stored.storageKey);
      if (there) {
        return {
          summary: '「' + cutTitle(there.title) + '」已经在画布上了,没有重复添加',
          data: { nodeId: there.id, type: there.type, title: cutTitle(there.title) },
        };
      }
      const title = cutTitle(str(args.title).trim() || file.name);
      const id = host.newId();
      const position = defaultPlacement(now.snapshot)(file.kind);
      const metadata: Record<string, unknown> = {
        content: stored.url,
        storageKey: stored.storageKey,
        status: 'success',
        mimeType: file.mime,
      };
      const op: CanvasOp = { type: 'add_node', id, nodeType: file.kind, title, position, metadata };
      if (file.kind === 'image' && stored.width && stored.height) {
        const w = Math.max(1, stored.width);
        const h = Math.max(1, stored.height);
        const scale = Math.min(1, 640 / w, 640 / h);
        op.width = w * scale;
        op.height = h * scale;
        metadata.naturalWidth = stored.width;
        metadata.naturalHeight = stored.height;
      }
      applyEdit(now, [op]);
      return { summary: '已把「' + title + '」放进画布', data: { nodeId: id, type: file.kind, title } };
    },

    async export_asset(args) {
      const c = open();
      const ids = idList(args.nodeIds);
      if (ids.length === 0) invalid('没有要导出的节点');
      if (ids.length > T.MAX_EXPORT_NODES) invalid('一次最多导出 ' + T.MAX_EXPORT_NODES + ' 个节点,请分几次');
      const twice = repeated(ids);
      if (twice.length) invalid('节点 ' + join(twice) + ' 出现了多次');
      const dir = checkWorksDir(str(args.dir), await host.worksRoots());
      const nodes = lookupNodes(ids, c);
      const wrong = nodes.filter((n) => !['image', 'video', 'shot'].includes(n.type));
      if (wrong.length) invalid('节点 ' + typed(wrong) + ' 不是图片、视频或镜头节点,不能导出');
      const busy = busyNodeIds(c);
      const running = nodes.filter((n) => busy.has(n.id) || toolStatus(n) === 'running');
      if (running.length) invalid('节点 ' + join(running.map((n) => n.id)) + ' 正在生成,等它完成后再导出');
      const refOf = (n: CanvasNode) => str(n.metadata?.storageKey).trim() || str(n.metadata?.content).trim();
      const empty = nodes.filter((n) => refOf(n) === '');
      if (empty.length) invalid('节点 ' + join(empty.map((n) => n.id)) + ' 里还没有内容,先生成或换一个节点');
      const files: { nodeId: string; path: string; bytes: number }[] = [];
      for (const [i, n] of nodes.entries()) {
        const out = await host.exportFile(
          { ref: refOf(n), kind: n.type === 'image' ? 'image' : 'video', mime: str(n.metadata?.mimeType) },
          dir,
          i,
        );
        files.push({ nodeId: n.id, path: out.path, bytes: out.bytes });
      }
      return { summary: '已导出 ' + files.length + ' 个文件到作品目录', data: { dir, files } };
    },
  };
}

// A batch: one canvas per row, each submitted in turn as a background run.
import type { CanvasDocument } from '../canvas/types';
import { fillTemplateVariables, type Values } from './variables';

export const ROW_FAILED = (row: number, message: string) => `第 ${row} 行提交失败:${message || '未知错误'}`;
export const BATCH_DONE = (ok: number, rows: number) =>
  `已提交 ${ok}/${rows} 个离线运行,设备端将按顺序执行;完成后打开对应画布查看产物`;

export interface BatchDeps {
  // why the template cannot run at all; nothing is created then
  refusal(template: CanvasDocument): string | undefined;
  createFromTemplate(templateId: string): string | null;
  openProject(id: string): CanvasDocument | null;
  updateProject(id: string, patch: Partial<CanvasDocument>): void;
  renameProject(id: string, title: string): void;
  deleteProject(id: string): void;
  // writes the canvas to loomhall now, so that its run finds the canvas's project
  save(id: string): Promise<unknown>;
  submit(doc: CanvasDocument): Promise<{ runId: string }>;
  error(text: string): void;
  success(text: string): void;
}

export async function runBatch(
  template: CanvasDocument,
  variables: readonly string[],
  rows: readonly Values[],
  deps: BatchDeps,
): Promise<number> {
  const refused = deps.refusal(template);
  if (refused) {
    deps.error(refused);
    return 0;
  }
  let ok = 0;
  for (const [i, row] of rows.entries()) {
    const id = deps.createFromTemplate(template.id);
    const created = id ? deps.openProject(id) : null;
    if (!id || !created) continue;
    if (Object.keys(row).length) deps.updateProject(id, { nodes: fillTemplateVariables(created, row).nodes });
    const label = row[variables[0]] || String(i + 1);
    deps.renameProject(id, `${template.title}·${label}`);
    try {
      // a run whose canvas loomhall does not know yet would store its files outside any project
      await deps.save(id).catch(() => undefined);
      const { runId } = await deps.submit(deps.openProject(id)!);
      // the canvas follows its run when it is opened
      deps.updateProject(id, { backgroundRun: { id: runId, written: [], done: false } });
      ok++;
    } catch (err) {
      // a canvas whose run was refused would only be a copy nobody asked for
      deps.deleteProject(id);
      deps.error(ROW_FAILED(i + 1, err instanceof Error ? err.message : ''));
    }
  }
  if (ok > 0) deps.success(BATCH_DONE(ok, rows.length));
  return ok;
}

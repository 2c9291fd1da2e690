// What the editor does for a storyboard beyond its cards: the spoken subtitle of a shot, and the
// film of all generated shots, joined (and burnt in) by loomhall.
import { api, rawFileUrl } from '../api/client';
import { NodeType, type CanvasNode } from '../canvas/types';
import { safeFileName } from '../storage/safe_file_name';
import type { SaveItem } from '../storage/save_blob';
import { buildSubtitles } from './subtitles';
import { shotMedia } from '../canvas/nodes/shot/shot_media';
import { text as str } from '../util/read';

export const NOTHING_TO_EXTRACT = '台词/画面动作是空的,没有可提取的内容';
export const EXTRACTING = '正在提取字幕…';
export const EXTRACTED = '字幕已提取';
export const NO_SUBTITLE = '这一镜无字幕';
export const EXTRACT_FAILED = '字幕提取失败';
export const EXTRACT_INSTRUCTION =
  '下面是分镜里一个镜头的画面与台词描述。请只提取角色真正说出口的话,作为屏幕下方的字幕:' +
  '只保留说出的文字,不要角色名、引号、冒号,也不要镜头说明和表演提示;' +
  '有多句时用空格连成一行;如果没有任何人说话(例如"台词:无"或只描写画面),只回答"无"这一个字。\n\n';

export const NO_SHOT_VIDEOS = '还没有已生成的镜头视频';
export const NOTHING_TO_BURN = '没有任何镜头填了字幕,无内容可烧录';
export const BURNING = '正在合并并烧录字幕…';
export const joining = (n: number) => `正在合并 ${n} 个镜头…`;
export const EXPORTING = '正在导出…';
export const NOT_SYNCED = '有镜头视频还没同步到资源库,稍候再试';
export const NOT_BURNT = '设备端版本暂不支持烧录字幕,已导出无字幕成片;SRT 随后保存';
export const SAVED_WITH_SRT = '成片与字幕(SRT)已导出';
export const SAVED_BURNT = '带字幕成片已导出';
export const SAVED = '成片已导出';
export const EXPORT_FAILED = '合并导出失败';
export const exportFailed = (reason: string) => `导出失败: ${reason}`;
export const shotsWithoutVideo = (missing: number, shown: number) =>
  `还有 ${missing} 个镜头没有视频,本次只导出已生成的 ${shown} 个`;
export const DEFAULT_FILM_TITLE = '导演台';
export const EXPORT_FAILED_PLAIN = '导出失败';

const NO_SPEECH = new Set(['没有台词', '无台词', '没有', 'none', 'n/a']);

// The subtitle an extraction answer gives: empty when it says nothing is spoken.
export function subtitleFromAnswer(answer: string): string {
  const trimmed = answer.trim();
  const bare = trimmed.replace(/[\s"'。,.、!?！:「」()]/g, '');
  if (!bare || bare === '无' || NO_SPEECH.has(bare.toLowerCase())) return '';
  return trimmed;
}

export function isShotVideo(n: CanvasNode): boolean {
  return shotMedia(n.metadata ?? {})?.kind === 'video';
}

// The generated shots in film order.
export function filmShots(nodes: readonly CanvasNode[]): CanvasNode[] {
  return nodes
    .filter((n) => n.type === NodeType.Shot && isShotVideo(n))
    .sort((a, b) => a.position.x - b.position.x || a.position.y - b.position.y);
}

export function filmSubtitles(shots: readonly CanvasNode[]): string {
  return buildSubtitles(
    shots.map((s) => ({
      subtitle: s.metadata?.shotSubtitle,
      durationMs: s.metadata?.durationMs,
      shotDuration: s.metadata?.shotDuration,
    })),
  );
}

export function filmFileName(title: string): string {
  return safeFileName(title.trim(), DEFAULT_FILM_TITLE) + '-成片.mp4';
}

export interface ExportDeps {
  nodes: () => readonly CanvasNode[];
  title: () => string;
  projectId: () => string;
  fileIdForStorageKey: (key: string) => Promise<string | null>;
  mediaBlobFor: (key: string, url: string) => Promise<Blob>;
  fetchRaw: (url: string) => Promise<Blob>;
  saveBlobsAs: (items: readonly SaveItem[]) => Promise<boolean>;
  concat?: typeof api.concatVideos;
  loading: (text: string) => () => void;
  warning: (text: string) => void;
  error: (text: string) => void;
  success: (text: string) => void;
}

const reasonOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '').trim();

export async function exportFinalCut(deps: ExportDeps, burn: boolean): Promise<void> {
  const all = deps.nodes();
  const shots = filmShots(all);
  if (!shots.length) return deps.warning(NO_SHOT_VIDEOS);
  const srt = filmSubtitles(shots);
  if (burn && !srt) return deps.warning(NOTHING_TO_BURN);
  const missing = all.filter((n) => n.type === NodeType.Shot).length - shots.length;
  if (missing > 0) deps.warning(shotsWithoutVideo(missing, shots.length));
  const name = filmFileName(deps.title());
  const joins = burn || shots.length > 1;
  const done = deps.loading(burn ? BURNING : shots.length > 1 ? joining(shots.length) : EXPORTING);
  try {
    let burnt = false;
    let film: Blob;
    if (!joins) {
      const m = shots[0].metadata ?? {};
      film = await deps.mediaBlobFor(str(m.storageKey), str(m.content));
    } else {
      const ids: string[] = [];
      for (const s of shots) {
        const id = await deps.fileIdForStorageKey(str(s.metadata?.storageKey));
        if (!id) return deps.error(NOT_SYNCED);
        ids.push(id);
      }
      const reply = await (deps.concat ?? api.concatVideos)(ids, name, burn ? srt : undefined, deps.projectId());
      burnt = burn && reply.subtitled === true;
      const fileId = str(reply.file_id) || str(reply.file).replace(/^file:/, '');
      film = await deps.fetchRaw(rawFileUrl(fileId));
      if (burn && !burnt) deps.warning(NOT_BURNT);
    }
    const withSrt = !!srt && !burnt;
    const files: SaveItem[] = [{ source: film, name }];
    if (withSrt)
      files.push({ source: new Blob([srt], { type: 'application/x-subrip' }), name: name.replace(/\.mp4$/, '.srt') });
    if (!(await deps.saveBlobsAs(files))) return;
    deps.success(withSrt ? SAVED_WITH_SRT : burnt ? SAVED_BURNT : SAVED);
  } catch (err) {
    const reason = reasonOf(err);
    deps.error(reason ? exportFailed(reason) : joins ? EXPORT_FAILED : EXPORT_FAILED_PLAIN);
  } finally {
    done();
  }
}

// Which files the agent may move in and out: attachments in an inbox folder and works folders
// below the works root, checked as text before the file system is asked anything.
import { mediaTypeOf, type MediaKind } from '../media/file_kinds';
import { ToolError } from './tool_result';

export type { MediaKind } from '../media/file_kinds';

const BY_MIME: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/quicktime': 'mov',
  'video/webm': 'webm',
};

export const TEXT_NOT_ABSOLUTE = '要导入的文件必须用绝对路径,而且在收件目录里(对话里附件说明给出的路径)';
export const TEXT_DOT_SEGMENT = '路径里不能有 .. 或 .';
export const TEXT_NOT_IN_INBOX = '只能导入收件目录里的文件(对话里附件说明给出的路径)';
export const TEXT_NOT_MEDIA = '只能导入图片(png、jpg、webp、gif)和视频(mp4、mov、webm)';
export const TEXT_NOT_IN_WORKS = '只能导出到作品目录(works_create 返回的 dir)';

export function exportExtension(mime: string, kind: MediaKind): string {
  const base = mime.split(';')[0].trim().toLowerCase();
  if (Object.hasOwn(BY_MIME, base)) return BY_MIME[base];
  return kind === 'image' ? 'png' : 'mp4';
}

export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

export function pathSegments(path: string): string[] {
  return path.split(/[\\/]+/).filter((s) => s !== '');
}

// The first root whose segments start the path's, written in the same separator style.
function matchRoot(path: string, roots: readonly string[]): string[] | undefined {
  const segments = pathSegments(path);
  const backslash = path.includes('\\');
  for (const root of roots) {
    if (!isAbsolutePath(root) || root.includes('\\') !== backslash) continue;
    const rs = pathSegments(root);
    if (rs.length <= segments.length && rs.every((s, i) => s === segments[i])) return segments.slice(rs.length);
  }
  return undefined;
}

function refuse(message: string): never {
  throw new ToolError('INVALID_ARGUMENT', message);
}

function checkSegments(path: string, notAbsolute: string): void {
  if (!isAbsolutePath(path)) refuse(notAbsolute);
  if (pathSegments(path).some((s) => s === '.' || s === '..')) refuse(TEXT_DOT_SEGMENT);
}

export interface InboxFile {
  path: string;
  name: string;
  kind: MediaKind;
  mime: string;
}

export function checkInboxPath(path: string, roots: readonly string[]): InboxFile {
  checkSegments(path, TEXT_NOT_ABSOLUTE);
  const rest = matchRoot(path, roots);
  if (!rest || rest.length !== 2 || !/^[0-9a-f]{16}$/.test(rest[0])) refuse(TEXT_NOT_IN_INBOX);
  const name = rest[1];
  const { kind, mime } = mediaTypeOf(name);
  if (kind === 'none') refuse(TEXT_NOT_MEDIA);
  return { path, name, kind, mime };
}

export function checkWorksDir(dir: string, roots: readonly string[]): string {
  checkSegments(dir, TEXT_NOT_IN_WORKS);
  const rest = matchRoot(dir, roots);
  if (!rest || rest.length !== 1) refuse(TEXT_NOT_IN_WORKS);
  return dir;
}

// A folder and a name joined in the folder's own separator style.
export function joinPath(dir: string, name: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + name : dir + sep + name;
}

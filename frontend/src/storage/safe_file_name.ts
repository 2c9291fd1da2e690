// A file or zip-entry name that every file system takes as one plain name.
const MAX_NAME = 100;

export function safeFileName(text: string, fallback: string): string {
  const s = text
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, '')
    .replace(/[\\/:*?"<>|]/g, '_')
    .trim();
  // "." and ".." walk folders; a name of dots or blanks alone names nothing.
  if (!s || /^[.\s]+$/.test(s)) return fallback;
  return [...s].slice(0, MAX_NAME).join('');
}

// A file name from an id or a title: characters no file system takes become "_", leading dots
// and blanks go, at most 100 characters before the extension, "file" when nothing is left.
export function fileNameOf(base: string, ext: string): string {
  let name = base.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').replace(/^[.\s]+/, '');
  name = [...name].slice(0, 100).join('');
  if (!name.trim()) name = 'file';
  return ext ? `${name}.${ext}` : name;
}

// A file or zip-entry name that every file system takes as one plain name.
const MAX_NAME = 100;

// What loomhall refuses in a file name: the C0 controls, DEL and the C1 controls.
export const CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f]/g;
// Those and the characters file systems refuse in a name.
export const UNSAFE_NAME_CHARS = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g;

export function safeFileName(text: string, fallback: string): string {
  const s = text
    .replace(CONTROL_CHARS, '')
    .replace(/[\\/:*?"<>|]/g, '_')
    .trim();
  // "." and ".." walk folders; a name of dots or blanks alone names nothing.
  if (!s || /^[.\s]+$/.test(s)) return fallback;
  return [...s].slice(0, MAX_NAME).join('');
}

// A file name from an id or a title: characters no file system takes become "_", leading dots
// and blanks go, at most 100 characters before the extension, "file" when nothing is left.
export function fileNameOf(base: string, ext: string): string {
  let name = base.replace(UNSAFE_NAME_CHARS, '_').replace(/^[.\s]+/, '');
  name = [...name].slice(0, 100).join('');
  if (!name.trim()) name = 'file';
  return ext ? `${name}.${ext}` : name;
}

// Stored documents and answers carry loosely typed values; a text field reads as '' unless it
// really holds a string.
export const stringOf = (v: unknown): string => (typeof v === 'string' ? v : '');

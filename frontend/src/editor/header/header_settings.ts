// Where "文档" leads: the product documentation on the maker's website (https only).
export const DOCS_URL = 'https://quillfen.example/docs/canvas';

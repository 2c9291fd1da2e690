// Types of the fixture builders that the unit tests share with the browser tests and benchmarks.
export function crc32(bytes: Uint8Array): number;
export function png(
  width: number,
  height: number,
  scanlines: Uint8Array,
  options?: { channels?: 3 | 4; level?: number },
): Uint8Array<ArrayBuffer>;
export function solidPng(width: number, height: number, rgb: [number, number, number]): Uint8Array<ArrayBuffer>;
export type ZipEntry = {
  name: string;
  level?: number;
  claimedSize?: number;
} & ({ data: Uint8Array | string } | { deflated: Uint8Array; claimedSize: number });
export function zip(entries: ZipEntry[]): Uint8Array<ArrayBuffer>;
export function docx(paragraphs: string[], options?: { picture?: Uint8Array }): Uint8Array<ArrayBuffer>;
export function canvasNode(
  id: string,
  type: string,
  x: number,
  y: number,
  width?: number,
  height?: number,
  metadata?: Record<string, unknown>,
): {
  id: string;
  type: string;
  title: string;
  position: { x: number; y: number };
  width: number;
  height: number;
  metadata: Record<string, unknown>;
};

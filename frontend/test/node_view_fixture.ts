// A node to draw, and node view handlers that only record what the views report.
import { vi, type Mock } from 'vitest';
import { canvasPalette } from '../src/canvas/canvas_theme';
import type { NodeViewHandlers } from '../src/canvas/nodes';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';

export function viewHandlers(): NodeViewHandlers & { palette: Mock } {
  return {
    palette: vi.fn(() => canvasPalette.light),
    hover: vi.fn(),
    contentChange: vi.fn(),
    openPanel: vi.fn(),
    titleChange: vi.fn(),
    toggleBatch: vi.fn(),
    setBatchPrimary: vi.fn(),
    retry: vi.fn(),
    generate: vi.fn(),
    viewImage: vi.fn(),
    contextMenu: vi.fn(),
  };
}

export const viewNode = (
  id: string,
  type: string,
  metadata: NodeMetadata = {},
  extra: Partial<CanvasNode> = {},
): CanvasNode => ({
  id,
  type,
  title: `节点 ${id}`,
  position: { x: 100, y: 100 },
  width: 340,
  height: 240,
  metadata,
  ...extra,
});

// The editor's way in for outside content: the hidden file input, drops, the system clipboard and
// the resource picker, all turned into nodes by the importer.
import { useCallback, useMemo, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { bearerHeader } from '../api/session';
import { MODEL_ACCEPT } from '../canvas/nodes/model3d/format';
import type { CanvasNode, Point } from '../canvas/types';
import { readSystemClipboard } from './clipboard';
import { DOC_TOO_LARGE, DocumentTooLarge, fileToText } from './file_to_text';
import {
  applyResourcePick,
  importDroppedFiles,
  importPickedFiles,
  insertPayload,
  pasteImageFile,
  pasteText,
  type ImportContext,
  type InsertPayload,
  type PickTarget,
  type PickedFile,
} from './importer';
import { ResourcePickerDialog, editorAccept } from './ResourcePickerDialog';

export const PICKER_ACCEPT = `image/*,video/*,audio/mpeg,audio/wav,audio/x-wav,.mp3,.wav,${MODEL_ACCEPT}`;

export interface MediaImport {
  openFilePicker: (target?: PickTarget) => void;
  openResourcePicker: (nodeId?: string) => void;
  onDrop: (e: DragEvent<HTMLDivElement>) => void;
  pasteFromSystem: () => Promise<void>;
  insert: (payload: InsertPayload) => Promise<CanvasNode | null>;
  element: ReactNode;
}

export function useMediaImport(
  ctx: ImportContext,
  toWorld: (clientX: number, clientY: number) => Point,
  warn: (text: string) => void,
): MediaImport {
  const latest = useRef({ ctx, toWorld, warn });
  latest.current = { ctx, toWorld, warn };
  const input = useRef<HTMLInputElement>(null);
  const uploadTarget = useRef<PickTarget>({});
  const [resource, setResource] = useState<{ open: boolean; nodeId: string | null }>({ open: false, nodeId: null });

  const openFilePicker = useCallback((target: PickTarget = {}) => {
    uploadTarget.current = target;
    input.current?.click();
  }, []);
  const openResourcePicker = useCallback((nodeId?: string) => setResource({ open: true, nodeId: nodeId ?? null }), []);

  const onDrop = useCallback((e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    if (!files.length) return;
    const { ctx: c, toWorld: w } = latest.current;
    void importDroppedFiles(c, files, w(e.clientX, e.clientY));
  }, []);

  const pasteFromSystem = useCallback(async () => {
    const content = await readSystemClipboard();
    const c = latest.current.ctx;
    if (!content) return;
    if (content.kind === 'image') {
      await pasteImageFile(c, content.file);
      return;
    }
    pasteText(c, content.text);
  }, []);

  const insert = useCallback((payload: InsertPayload) => insertPayload(latest.current.ctx, payload), []);

  const textOf = useCallback(async (f: PickedFile) => {
    const res = await fetch(f.requestUrl, { headers: bearerHeader() });
    if (!res.ok) throw new Error(String(res.status));
    try {
      return await fileToText(await res.blob(), f.name, f.mime);
    } catch (err) {
      if (err instanceof DocumentTooLarge) latest.current.warn(DOC_TOO_LARGE + f.name);
      throw err;
    }
  }, []);

  const closeResource = useCallback(() => setResource({ open: false, nodeId: null }), []);
  const resourceTarget = resource.nodeId;
  const confirmResource = useCallback(
    (files: PickedFile[]) => {
      setResource({ open: false, nodeId: null });
      void applyResourcePick(latest.current.ctx, files, resourceTarget, textOf);
    },
    [resourceTarget, textOf],
  );

  const element = useMemo(
    () => (
      <>
        <input
          ref={input}
          type="file"
          multiple
          hidden
          accept={PICKER_ACCEPT}
          data-canvas-upload=""
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            const target = uploadTarget.current;
            uploadTarget.current = {};
            // reset so the same file can be chosen again
            e.target.value = '';
            if (files.length) void importPickedFiles(latest.current.ctx, files, target);
          }}
        />
        <ResourcePickerDialog
          open={resource.open}
          allowUpload
          accept={editorAccept}
          onClose={closeResource}
          onConfirm={confirmResource}
        />
      </>
    ),
    [resource.open, closeResource, confirmResource],
  );

  return useMemo(
    () => ({ openFilePicker, openResourcePicker, onDrop, pasteFromSystem, insert, element }),
    [openFilePicker, openResourcePicker, onDrop, pasteFromSystem, insert, element],
  );
}

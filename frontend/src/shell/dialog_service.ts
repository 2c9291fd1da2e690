// App-wide confirm, prompt and alert dialogs asked for by a function call; `DialogHost` shows them.
import { create } from 'zustand';

export type DialogKind = 'confirm' | 'prompt' | 'alert';

export interface DialogRequest {
  kind: DialogKind;
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  defaultValue?: string;
  placeholder?: string;
  seq: number;
  resolve(value: unknown): void;
}

interface DialogState {
  request: DialogRequest | null;
}

export const useDialogService = create<DialogState>(() => ({ request: null }));

let seq = 0;

function cancelValue(kind: DialogKind): unknown {
  return kind === 'confirm' ? false : kind === 'prompt' ? null : undefined;
}

function open<T>(req: Omit<DialogRequest, 'resolve' | 'seq'>): Promise<T> {
  const old = useDialogService.getState().request;
  if (old) {
    useDialogService.setState({ request: null });
    old.resolve(cancelValue(old.kind));
  }
  return new Promise<T>((resolve) => {
    useDialogService.setState({ request: { ...req, seq: ++seq, resolve } });
  });
}

export function settleDialog(ok: boolean, text?: string): void {
  const req = useDialogService.getState().request;
  if (!req) return;
  useDialogService.setState({ request: null });
  if (!ok) req.resolve(cancelValue(req.kind));
  else req.resolve(req.kind === 'confirm' ? true : req.kind === 'prompt' ? (text ?? '') : undefined);
}

export function confirmDialog(
  title: string,
  o: { message?: string; confirmLabel?: string; cancelLabel?: string; danger?: boolean } = {},
): Promise<boolean> {
  return open<boolean>({ kind: 'confirm', title, ...o });
}

export function promptDialog(
  title: string,
  defaultValue = '',
  o: { message?: string; placeholder?: string; confirmLabel?: string } = {},
): Promise<string | null> {
  return open<string | null>({ kind: 'prompt', title, defaultValue, ...o });
}

export function alertDialog(title: string, message?: string): Promise<void> {
  return open<void>({ kind: 'alert', title, message });
}

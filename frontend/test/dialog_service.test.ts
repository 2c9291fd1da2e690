import { expect, test } from 'vitest';
import { alertDialog, confirmDialog, promptDialog, settleDialog, useDialogService } from '../src/shell/dialog_service';

test('a confirm opened while a prompt shows settles the prompt with null first', async () => {
  const order: string[] = [];
  const prompt = promptDialog('名称', 'a').then((v) => order.push(`prompt:${v}`));
  const confirm = confirmDialog('确定?').then((v) => order.push(`confirm:${v}`));
  await prompt;
  expect(useDialogService.getState().request?.kind).toBe('confirm');
  settleDialog(true);
  await confirm;
  expect(order).toEqual(['prompt:null', 'confirm:true']);
  expect(useDialogService.getState().request).toBeNull();
});

test.each([
  ['prompt ok gives the text', () => promptDialog('t'), true, 'typed', 'typed'],
  ['prompt cancel gives null', () => promptDialog('t'), false, 'typed', null],
  ['confirm cancel gives false', () => confirmDialog('t'), false, undefined, false],
  ['alert settles either way', () => alertDialog('t', 'm'), false, undefined, undefined],
])('%s', async (_n, open, ok, text, want) => {
  const p = (open as () => Promise<unknown>)();
  settleDialog(ok, text);
  expect(await p).toBe(want);
});

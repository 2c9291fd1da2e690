// The question before a script runs is the app's confirm dialog, available while its host is
// mounted.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { createScriptTrust, scriptFingerprint, type TrustStore } from '../src/generation/scripts/script_trust';
import { DialogHost } from '../src/shell/DialogHost';
import { settleDialog } from '../src/shell/dialog_service';

afterEach(() => {
  settleDialog(false);
  cleanup();
});

const store = (): TrustStore => {
  const kept = new Set<string>();
  return { has: async (f) => kept.has(f), add: async (f) => void kept.add(f) };
};

test('the dialog asks with the run and cancel buttons; without the host nothing runs', async () => {
  const view = render(<DialogHost />);
  const ensure = createScriptTrust({ store: store() });
  const run = ensure('return 1', { label: 'm（渠道）', origin: 'https://prov.test' });
  expect(await screen.findByText('运行模型调用脚本？')).toBeTruthy();
  const fp = (await scriptFingerprint('return 1')).slice(0, 16);
  expect(
    screen.getByText(`模型 m（渠道） 的调用脚本将在隔离环境中运行，只能访问 https://prov.test。指纹 ${fp}。`),
  ).toBeTruthy();
  expect(screen.getByRole('button', { name: /^取\s*消$/ })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: /^运\s*行$/ }));
  await expect(run).resolves.toBeUndefined();

  view.unmount();
  await expect(ensure('return 2', { label: 'm', origin: 'https://prov.test' })).rejects.toMatchObject({
    name: 'AbortError',
  });
});

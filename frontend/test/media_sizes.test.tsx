// Library cards name a picture's pixel size from its file when the record carries none.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { mediaFacts } from '../src/pages/assets/asset_rules';
import { useMediaSize, type SizeProbe } from '../src/pages/assets/media_sizes';
import type { Asset } from '../src/stores/asset_store';
import { asset } from './asset_fixture';

afterEach(cleanup);

const media = (id: string, kind: Asset['kind'], data: Record<string, unknown>) => asset({ id, title: id, kind, data });

function Facts({ a, probe }: { a: Asset; probe: SizeProbe }) {
  return <p data-id={a.id}>{mediaFacts(a, useMediaSize(a, probe))}</p>;
}

test('a size read from the file, once per file; a stored size is not read again; an unreadable file stays unknown', async () => {
  let answer: (s: { width: number; height: number }) => void = () => undefined;
  const probe = vi.fn<SizeProbe>((_kind, url) =>
    url.includes('broken')
      ? Promise.resolve(null)
      : new Promise((resolve) => {
          answer = resolve;
        }),
  );
  const png = media('p1', 'image', {
    dataUrl: '/api/files/p1/raw',
    width: 0,
    height: 0,
    bytes: 56320,
    mimeType: 'image/png',
  });
  const known = media('p2', 'image', { dataUrl: '/x', width: 800, height: 600, bytes: 1024, mimeType: 'image/jpeg' });
  const broken = media('p3', 'video', { url: '/broken', width: 0, height: 0, bytes: 2048, mimeType: 'video/mp4' });
  render(
    <>
      <Facts a={png} probe={probe} />
      <Facts a={png} probe={probe} />
      <Facts a={known} probe={probe} />
      <Facts a={broken} probe={probe} />
    </>,
  );
  expect(screen.getAllByText('0x0 · 55 KB · image/png')).toHaveLength(2);
  expect(screen.getByText('800x600 · 1.0 KB · image/jpeg')).toBeTruthy();
  expect(probe.mock.calls).toEqual([
    ['image', '/api/files/p1/raw'],
    ['video', '/broken'],
  ]);
  answer({ width: 1920, height: 1920 });
  await waitFor(() => expect(screen.getAllByText('1920x1920 · 55 KB · image/png')).toHaveLength(2));
  expect(screen.getByText('0x0 · 2.0 KB · video/mp4')).toBeTruthy();
});

// The upscale dialog's choices stay as the user picks them and are what it confirms.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import * as media from '../src/storage/media';
import { UPSCALE_CONFIRM, UpscaleDialog } from '../src/image_tools/UpscaleDialog';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('upscale dialog', () => {
  // what is pressed: the label's text, or the radio's own circle
  test.each([
    ['双线性', 'label', 'bilinear'],
    ['最近邻', 'label', 'nearest'],
    ['双线性', 'circle', 'bilinear'],
    ['最近邻', 'circle', 'nearest'],
  ])('%s chosen by its %s is the algorithm confirmed, with the chosen target', async (label, by, algorithm) => {
    vi.spyOn(media, 'probeImage').mockResolvedValue({ width: 800, height: 600 } as never);
    const onConfirm = vi.fn();
    render(<UpscaleDialog image="data:image/png;base64,AAAA" open onClose={() => undefined} onConfirm={onConfirm} />);
    await screen.findByText('1024 x 768');
    const text = screen.getByText(label);
    const radio = text.closest('label')!.querySelector('input')!;
    fireEvent.click(by === 'label' ? text : radio);
    await waitFor(() => expect(radio.checked).toBe(true));
    fireEvent.click(screen.getByText('4K · 4096px'));
    await screen.findByText('4096 x 3072');
    // the choices stay across renders
    expect(radio.checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: UPSCALE_CONFIRM }));
    expect(onConfirm).toHaveBeenCalledWith({ targetLongEdge: 4096, algorithm });
  });
});

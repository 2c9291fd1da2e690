// The zoom band the pictures of a canvas are fetched for (see zoomBand), held where the pictures
// read it: a change of band renders only the pictures whose copy changes with it (at a small
// zoom every picture keeps the smallest copy), and a pan or zoom within it renders nothing.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { drawnPictureUrl } from '../../storage/drawn_size';

export class PictureZoom {
  private listeners = new Set<() => void>();

  constructor(private zoom = 1) {}

  get = (): number => this.zoom;

  set(zoom: number): void {
    if (zoom === this.zoom) return;
    this.zoom = zoom;
    this.listeners.forEach((l) => l());
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
}

export const PictureZoomContext = createContext(new PictureZoom());

// The address to draw a picture from when it is `worldWidth` units wide on a plane whose pictures
// are chosen for `zoom`.
export function planePictureUrl(url: string, worldWidth: number, zoom: number): string {
  return drawnPictureUrl(url, worldWidth * zoom);
}

export function usePlanePicture(url: string, worldWidth: number): string {
  const zoom = useContext(PictureZoomContext);
  const at = () => planePictureUrl(url, worldWidth, zoom.get());
  return useSyncExternalStore(zoom.subscribe, at, at);
}

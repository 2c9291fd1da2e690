// The zoom band the pictures of a canvas are fetched for (see zoomBand): a context, so a change of
// band renders the pictures alone and a pan or zoom within it renders nothing.
import { createContext, useContext } from 'react';
import { drawnPictureUrl } from '../../storage/drawn_size';

export const PictureZoomContext = createContext(1);

// The address to draw a picture from when it is `worldWidth` units wide on the plane.
export function usePlanePicture(url: string, worldWidth: number): string {
  const zoom = useContext(PictureZoomContext);
  return drawnPictureUrl(url, worldWidth * zoom);
}

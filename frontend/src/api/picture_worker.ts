// Decodes pictures at a given width off the page's thread: a stored picture is full size, and a
// web view that decodes it on the page's thread stops drawing and taking keys meanwhile.
interface Ask {
  id: number;
  blob: Blob;
  width: number;
}

self.onmessage = async (e: MessageEvent<Ask>) => {
  const { id, blob, width } = e.data;
  try {
    const bitmap = await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' });
    (self as unknown as Worker).postMessage({ id, bitmap }, [bitmap]);
  } catch (err) {
    (self as unknown as Worker).postMessage({ id, error: String(err) });
  }
};

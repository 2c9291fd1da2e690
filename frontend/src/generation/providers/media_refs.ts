// References on their way to a provider, and images on their way back.
import { isBackendUrl } from '../../host/backend_base';
import { blobToDataUrl, imageToDataUrl } from '../../storage/media';
import { mediaRefToBlob } from '../platform_calls';
import { imageAnswer, isLibraryFileUrl, type Endpoint } from './http';
import type { ChatMessage, ReferenceImage } from './road';

const LOOPBACK = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|\[::1\])$/i;

// An address a provider cannot reach: loomhall's own, or any loopback host.
export function isLocalUrl(url: string): boolean {
  if (isBackendUrl(url)) return true;
  try {
    const u = new URL(url);
    return (u.protocol === 'http:' || u.protocol === 'https:') && LOOPBACK.test(u.hostname);
  } catch {
    return false;
  }
}

export function isBase64DataUrl(url: string): boolean {
  return /^data:[^,]*;base64,/i.test(url);
}

async function asBase64(dataUrl: string): Promise<string> {
  return isBase64DataUrl(dataUrl) ? dataUrl : blobToDataUrl(await mediaRefToBlob(dataUrl));
}

// The base64 data URL of a reference image.
export async function referenceDataUrl(ref: ReferenceImage): Promise<string> {
  return asBase64(await imageToDataUrl(ref));
}

// An image address as a provider gets it: local and in-page addresses travel as inline data.
export async function providerImageUrl(url: string): Promise<string> {
  if (url.startsWith('data:')) return asBase64(url);
  if (url.startsWith('blob:') || isLocalUrl(url)) return asBase64(await imageToDataUrl({ url }));
  return url;
}

// The images an answer named, each checked to be an image; empty entries are dropped. Only the
// platform's answers may name loomhall's library files, which stay as they are.
export async function materializeImages(
  urls: string[],
  ep: Endpoint | null,
  noResult: string,
  signal?: AbortSignal,
  keepLibraryFiles = false,
): Promise<string[]> {
  const wanted = urls.filter((u) => typeof u === 'string' && u !== '');
  return Promise.all(
    wanted.map(async (u) => (keepLibraryFiles && isLibraryFileUrl(u) ? u : imageAnswer(u, ep, noResult, signal))),
  );
}

// A chat message whose image parts name local addresses, with those images inline.
export async function inlineMessageImages(m: ChatMessage): Promise<ChatMessage> {
  if (!('role' in m) || typeof m.content === 'string') return m;
  const content = await Promise.all(
    m.content.map(async (p) =>
      p.type === 'image_url' ? { ...p, image_url: { url: await providerImageUrl(p.image_url.url) } } : p,
    ),
  );
  return { ...m, content };
}

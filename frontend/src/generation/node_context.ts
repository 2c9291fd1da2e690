// The generation context of a node: its prompt with the inputs' texts or resolved mentions, and
// the reference media a provider receives.
import { NodeType, type CanvasNode, type Connection } from '../canvas/types';
import { imageToDataUrl } from '../storage/media';
import {
  hasGenerationSpec,
  LabelCounter,
  nodeInputs,
  type InputItem,
  type ReferenceAudio,
  type ReferenceImage,
  type ReferenceVideo,
} from './node_inputs';

export interface GenerationContext {
  prompt: string;
  referenceImages: ReferenceImage[];
  referenceVideos: ReferenceVideo[];
  referenceAudios: ReferenceAudio[];
  textCount: number;
  imageCount: number;
  videoCount: number;
  audioCount: number;
}

export type ChatPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };
export interface ChatMessage {
  role: 'system' | 'user' | 'assistant' | 'tool';
  content: string | ChatPart[];
}

export const MENTION_TOKEN = /@\[node:([^\]]+)\]/g;

export function buildNodeGenerationInputs(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
): InputItem[] {
  return nodeInputs(nodeId, nodes, connections);
}

function media(inputs: InputItem[]) {
  const images: ReferenceImage[] = [];
  const videos: ReferenceVideo[] = [];
  const audios: ReferenceAudio[] = [];
  for (const i of inputs) {
    if (i.type === 'image') images.push(i.image);
    else if (i.type === 'video') videos.push(i.video);
    else if (i.type === 'audio') audios.push(i.audio);
  }
  return { images, videos, audios };
}

function counted(
  prompt: string,
  textCount: number,
  images: ReferenceImage[],
  videos: ReferenceVideo[],
  audios: ReferenceAudio[],
): GenerationContext {
  return {
    prompt,
    referenceImages: images,
    referenceVideos: videos,
    referenceAudios: audios,
    textCount,
    imageCount: images.length,
    videoCount: videos.length,
    audioCount: audios.length,
  };
}

// Tokens become labels in order of first mention; mentioned texts follow as labelled blocks.
export function resolvePromptMentions(inputs: InputItem[], prompt: string): GenerationContext {
  const byId = new Map(inputs.map((i) => [i.nodeId, i]));
  const labels = new LabelCounter();
  const given = new Map<string, string>();
  const blocks: string[] = [];
  const mentioned: InputItem[] = [];
  let found = false;
  const rewritten = prompt.replace(MENTION_TOKEN, (_token, id: string) => {
    found = true;
    const input = byId.get(id);
    if (!input) return '';
    let label = given.get(id);
    if (label === undefined) {
      label = labels.next(input.type);
      given.set(id, label);
      mentioned.push(input);
      if (input.type === 'text') blocks.push(`【${label}】\n${input.text}`);
    }
    return input.type === 'text' ? `【${label}】` : label;
  });
  const all = media(inputs);
  if (!found) return counted(prompt, 0, all.images, all.videos, all.audios);
  const chosen = media(mentioned);
  const text = blocks.length ? `${rewritten.trim()}\n\n${blocks.join('\n\n')}` : rewritten;
  return counted(
    text,
    mentioned.filter((i) => i.type === 'text').length,
    chosen.images.length ? chosen.images : all.images,
    chosen.videos.length ? chosen.videos : all.videos,
    chosen.audios.length ? chosen.audios : all.audios,
  );
}

export function buildNodeGenerationContext(
  nodeId: string,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  prompt: string,
): GenerationContext {
  const inputs = nodeInputs(nodeId, nodes, connections);
  const node = nodes.find((n) => n.id === nodeId);
  const composerContent = node?.metadata?.composerContent;
  const composer =
    node?.type === NodeType.Config && typeof composerContent === 'string' && composerContent.trim() !== '';
  const tokens = !!node && hasGenerationSpec(node) && new RegExp(MENTION_TOKEN.source).test(prompt);
  if (composer || tokens) return resolvePromptMentions(inputs, prompt);
  const texts = inputs.flatMap((i) => (i.type === 'text' ? [i.text] : []));
  const joined = texts.join('\n\n');
  const { images, videos, audios } = media(inputs);
  return counted(joined ? `${prompt}\n\n${joined}` : prompt, texts.length, images, videos, audios);
}

export async function hydrateNodeGenerationContext(context: GenerationContext): Promise<GenerationContext> {
  const referenceImages = await Promise.all(
    context.referenceImages.map(async (r) => ({ ...r, dataUrl: await imageToDataUrl(r) })),
  );
  return { ...context, referenceImages };
}

export function buildNodeResponseMessages(context: GenerationContext): ChatMessage[] {
  if (!context.referenceImages.length) return [{ role: 'user', content: context.prompt }];
  const parts: ChatPart[] = [{ type: 'text', text: context.prompt }];
  for (const r of context.referenceImages) parts.push({ type: 'image_url', image_url: { url: r.dataUrl } });
  return [{ role: 'user', content: parts }];
}

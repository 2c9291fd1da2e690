// A canvas builder and a model configuration for the workflow engine's tests.
import type { CanvasNode, Connection } from '../src/canvas/types';
import { loadConfig, PLATFORM_CHANNEL_ID, PLATFORM_BASE_URL, type AiConfig } from '../src/generation/model_config';

export function node(
  id: string,
  type: string,
  metadata: Record<string, unknown> = {},
  position = { x: 0, y: 0 },
): CanvasNode {
  return { id, type, title: `T-${id}`, position, width: 340, height: 240, metadata };
}

export const link = (from: string, to: string, id = `${from}>${to}`): Connection => ({
  id,
  fromNodeId: from,
  toNodeId: to,
});

// A configuration with the platform's models and one other channel.
export function platformConfig(over: Record<string, unknown> = {}): AiConfig {
  return loadConfig({
    channels: [
      {
        id: PLATFORM_CHANNEL_ID,
        name: '平台',
        baseUrl: PLATFORM_BASE_URL,
        models: [
          { name: 'img-1', capability: 'image' },
          { name: 'img-2', capability: 'image' },
          { name: 'img::raw', capability: 'image', limits: { no_seed: true } },
          { name: 'img-big', capability: 'image', limits: { min_px: 3686400 } },
          { name: 'vid-1', capability: 'video' },
          { name: 'txt-1', capability: 'text' },
          { name: 'tts-1', capability: 'audio' },
        ],
      },
      {
        id: 'mine',
        name: '自己的渠道',
        baseUrl: 'http://127.0.0.1:9/v1',
        apiKey: 'k',
        models: [{ name: 'own-image', capability: 'image' }],
      },
    ],
    imageModel: `${PLATFORM_CHANNEL_ID}::img-1`,
    videoModel: `${PLATFORM_CHANNEL_ID}::vid-1`,
    textModel: `${PLATFORM_CHANNEL_ID}::txt-1`,
    audioModel: `${PLATFORM_CHANNEL_ID}::tts-1`,
    ...over,
  });
}

export const env = (over: Record<string, unknown> = {}, generationDefaults?: Record<string, unknown>) => ({
  config: platformConfig(over),
  generationDefaults,
});

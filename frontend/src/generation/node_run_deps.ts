// What a node's run is given: the latest lists and their setters, the provider calls, the
// messages and the running registry. The editor's node runs and the storyboard's shot run share it.
import type { ReferenceImage } from '../canvas/generation_helpers';
import type { GenerationConfig } from './node_settings';
import type { CanvasDocument, CanvasNode, Connection } from '../canvas/types';
import type { ImageRecord, MediaRecord } from '../storage/media';
import type { AiConfig } from './model_config';
import type { ChatMessage, GenerationContext } from './node_context';
import type { ReferenceAudio, ReferenceVideo } from './node_inputs';

export interface ImageResult {
  id?: string;
  dataUrl: string;
}
export interface VideoResult {
  blob?: Blob;
  url?: string;
  mimeType?: string;
  notices?: string[];
}
interface Signalled {
  signal?: AbortSignal;
}
// The settings record providers read, keyed by field name.
export type ProviderConfig = GenerationConfig & Record<string, unknown>;

// The provider entries a run calls; the platform, script and provider roads sit behind them.
export interface RunProviders {
  requestGeneration(config: ProviderConfig, prompt: string, opts?: Signalled): Promise<ImageResult[]>;
  requestEdit(
    config: ProviderConfig,
    prompt: string,
    references: ReferenceImage[],
    mask: null,
    opts?: Signalled,
  ): Promise<ImageResult[]>;
  requestImageQuestion(
    config: ProviderConfig,
    messages: ChatMessage[],
    onText: (text: string) => void,
    opts?: Signalled,
  ): Promise<string>;
  runVideoGeneration(
    config: ProviderConfig,
    prompt: string,
    images: ReferenceImage[],
    videos: ReferenceVideo[],
    audios: ReferenceAudio[],
    opts?: Signalled & { onNotice?: (text: string) => void },
  ): Promise<VideoResult>;
  storeVideoResult(result: VideoResult): Promise<MediaRecord>;
  synthesizeSpeech(config: ProviderConfig, text: string, opts?: Signalled): Promise<Blob>;
  storeAudioResult(bytes: Blob, format?: string, text?: string): Promise<MediaRecord>;
}

export interface RunMessages {
  info(text: string): void;
  warning(text: string): void;
  error(text: string): void;
  success(text: string): void;
}

export interface RunRegistry {
  register(target: string, origin: string, running?: string, controller?: AbortController): AbortController;
  release(target: string, controller: AbortController): void;
}

type ListUpdate<T> = (update: (list: T[]) => T[]) => void;

export interface NodeRunDeps {
  nodes(): CanvasNode[];
  connections(): Connection[];
  setNodes: ListUpdate<CanvasNode>;
  setConnections: ListUpdate<Connection>;
  select(ids: string[]): void;
  clearSelectedConnection(): void;
  openPanel(nodeId: string | null): void;
  setRunningNode(nodeId: string): void;
  // Clears the running node when it is still this one.
  clearRunningNode(nodeId: string): void;
  registry: RunRegistry;
  releaseWaits(nodeIds: string[]): void;
  messages: RunMessages;
  config(): AiConfig;
  isReady(config: AiConfig, model: string): boolean;
  openConfigDialog(promptContinue: boolean): void;
  generationDefaults(): CanvasDocument['generationDefaults'];
  providers: RunProviders;
  uploadImage(dataUrl: string): Promise<ImageRecord>;
  hydrate?: (context: GenerationContext) => Promise<GenerationContext>;
  // The storyboard's shot video; without it a shot is not run in video mode.
  runShotVideo?(nodeId: string, prompt: string): Promise<void>;
}

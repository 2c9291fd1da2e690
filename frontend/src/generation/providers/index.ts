// The generation entries every other part of the front end calls.
export { requestEdit, requestGeneration, requestImageQuestion, EMPTY_ANSWER } from './images';
export { isArkVideoChannel, pollVideo, runVideoGeneration, storeVideoResult, submitVideo } from './video';
export { storeAudioResult, synthesizeSpeech } from './speech';
export {
  AUDIO_FORMATS,
  audioMimeType,
  formatLabel,
  normalizeAudioFormat,
  normalizeSpeed,
  normalizeVoice,
  speedLabel,
  voiceLabel,
  VOICES,
} from '../audio_options';
export {
  clampDuration,
  durationOptions,
  flagValue,
  freeDuration,
  referenceLabel,
  resolutionLabel,
  resolutionOptions,
  SEEDANCE_DURATIONS,
  SEEDANCE_RATIOS,
  SEEDANCE_REFERENCE_LIMITS,
  SEEDANCE_RESOLUTIONS,
  SEEDANCE_SIZES,
  SEEDANCE_VIDEO_TYPES,
  seedanceDuration,
  seedancePixelSize,
  seedanceRatio,
  seedanceResolution,
  validateSeedanceVideos,
  type VideoReference,
} from '../video_options';
export { imageCount, imageSize, qualityWord } from './image_size';
export { isAbort, CANCELLED } from './errors';
export type { VideoResult } from './http';
export type { ChatMessage, ImageResultEntry, PollState, ReferenceImage, RequestConfig, TaskHandle } from './road';

// Generation parameters and their settings panels.
import './settings.css';

export { ImageSettingsPanel, type ImageSettingsPanelProps } from './ImageSettingsPanel';
export { VideoSettingsPanel, type VideoSettingsPanelProps } from './VideoSettingsPanel';
export { AudioSettingsPanel, type AudioSettingsPanelProps } from './AudioSettingsPanel';
export { TextSettingsPanel, type TextSettingsPanelProps } from './TextSettingsPanel';
export { SeedSetting, NegativePromptSetting } from './SeedSetting';
export {
  SettingsButton,
  ImageSettingsButton,
  VideoSettingsButton,
  AudioSettingsButton,
  TextSettingsButton,
} from './SettingsButtons';
export { toConfigView, toParamPatch, SEED_MAX } from './param_rules';
export { imageCorrections, imageModelLimits, imageSummary, raisedImageSize, sentPixelSize } from './image_rules';
export { videoCorrections, videoSummary } from './video_rules';
export { audioSummary, textSummary } from './audio_text_rules';
export type { SettingsConfig, SettingsChangeHandler, SettingChange, Limits } from './settings_types';

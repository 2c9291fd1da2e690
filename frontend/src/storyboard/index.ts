// The storyboard: script import, cards, shot runs, subtitles and the film.
export { CardPanel, isCardType, type CardPanelProps } from './CardPanel';
export { LibraryPanel, type LibraryPanelProps } from './LibraryPanel';
export {
  exportFilmBurnt,
  exportFilmWithSrt,
  openLibrary,
  EXPORT_FILM_BURNT,
  EXPORT_FILM_WITH_SRT,
} from './film_commands';
export { layoutAgentStoryboard } from './layout';
export { parseStoryboard } from './parse';
export { buildSubtitles } from './subtitles';
export { chooseShotFrames, shotVideoParams } from './shot_params';
export type { LibraryKind } from './texts';

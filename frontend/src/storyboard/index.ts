// The storyboard: script import, cards, shot runs, subtitles and the film.
export { CardPanel, isCardType, type CardPanelProps } from './CardPanel';
export { exportFilmBurnt, exportFilmWithSrt, EXPORT_FILM_BURNT, EXPORT_FILM_WITH_SRT } from './film_commands';
export { parseStoryboard } from './parse';
export { buildSubtitles } from './subtitles';

// What names one shot among many in a list: its number and its scene, or the first words of
// what happens in it. Every shot carries the same default title, so that title names none.
import { finite as num, text as str } from '../../../util/read';
import { SHOT_HEADER, SHOT_SCENE_DEFAULT, SHOT_TYPE_DEFAULT } from '../texts';

// words of the dialogue a name keeps; the list cuts the rest with an ellipsis anyway
const FIRST_WORDS = 16;

export const shotNumberText = (m: Record<string, unknown>) =>
  String(Math.trunc(num(m.shotNumber) ?? 1)).padStart(2, '0');

export function shotName(title: unknown, m: Record<string, unknown>): string {
  const own = str(title).trim();
  const head = `${SHOT_HEADER} ${shotNumberText(m)}`;
  // a title of the user's own stays; the default one gives way to the shot's fields
  if (own && own !== SHOT_HEADER) return own;
  const scene = str(m.shotSceneName).trim();
  const words = [...(str(m.shotDialogue).trim() || str(m.prompt).trim()).replace(/\s+/g, ' ')]
    .slice(0, FIRST_WORDS)
    .join('');
  const about = scene || words;
  return about ? `${head} · ${about}` : head;
}

// The shot's kind of framing and place, as its card shows them.
export const shotFraming = (m: Record<string, unknown>) =>
  `${str(m.shotType) || SHOT_TYPE_DEFAULT} · ${str(m.shotScene) || SHOT_SCENE_DEFAULT}`;

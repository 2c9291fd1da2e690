import type { CanvasNode } from '../../types';
import { meta } from '../read';
import { CHARACTER_HEADER, CHARACTER_UNNAMED, characterRefs } from '../texts';
import { CardView } from './CardView';
import { text as str } from '../../../util/read';

export function CharacterView({ node }: { node: CanvasNode }) {
  const m = meta(node);
  const name = str(m.characterName) || CHARACTER_UNNAMED;
  const refs = Array.isArray(m.references) ? m.references.length : 0;
  return (
    <CardView
      node={node}
      header={CHARACTER_HEADER}
      extra={str(m.content) ? characterRefs(refs + 1) : undefined}
      name={name}
      stand={[...name][0] ?? ''}
      lines={[str(m.characterAge), str(m.characterDesc)].filter(Boolean)}
    />
  );
}

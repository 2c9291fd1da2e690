import type { CanvasNode } from '../../types';
import { CardView } from '../character/CardView';
import { meta } from '../read';
import { PROP_HEADER, PROP_UNNAMED } from '../texts';
import { text as str } from '../../../util/read';

export function PropView({ node }: { node: CanvasNode }) {
  const m = meta(node);
  const name = str(m.propName) || PROP_UNNAMED;
  return (
    <CardView
      node={node}
      header={PROP_HEADER}
      name={name}
      stand={[...name][0] ?? ''}
      lines={[str(m.propDesc)].filter(Boolean)}
    />
  );
}

import type { CanvasNode } from '../../types';
import { CardView } from '../character/CardView';
import { meta } from '../read';
import { SCENE_EMPTY, SCENE_HEADER, SCENE_UNNAMED } from '../texts';
import { finite as num, text as str } from '../../../util/read';

export function SceneView({ node }: { node: CanvasNode }) {
  const m = meta(node);
  const w = num(m.naturalWidth);
  const h = num(m.naturalHeight);
  return (
    <CardView
      node={node}
      header={SCENE_HEADER}
      extra={w && h ? `${Math.round(w)}×${Math.round(h)}` : undefined}
      name={str(m.sceneName) || SCENE_UNNAMED}
      stand={SCENE_EMPTY}
      lines={[str(m.sceneDesc)].filter(Boolean)}
    />
  );
}

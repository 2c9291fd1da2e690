// A storyboard shot: its number, the medium (a muted looping preview that plays while hovered),
// its length and the shot's type, scene, dialogue and linked cards.
import { useRef } from 'react';
import type { CanvasNode } from '../../types';
import { meta } from '../read';
import { usePlanePicture } from '../picture_zoom';
import { SHOT_EMPTY, SHOT_HEADER, SHOT_LOADING } from '../texts';
import { shotFraming, shotNumberText } from './shot_title';
import { shotLengthMs, shotMedia } from './shot_media';
import { text as str } from '../../../util/read';

export function ShotView({ node }: { node: CanvasNode }) {
  const m = meta(node);
  const shown = shotMedia(m);
  const picture = usePlanePicture(shown?.kind === 'video' ? '' : (shown?.url ?? ''), node.width);
  const video = useRef<HTMLVideoElement | null>(null);
  const length = shotLengthMs(m);
  const chips = [
    ...(Array.isArray(m.shotCharacters) ? (m.shotCharacters as unknown[]).map(str).filter(Boolean) : []),
    ...(str(m.shotSceneName) ? [str(m.shotSceneName)] : []),
  ];
  let media;
  if (m.status === 'loading') media = <div className="node-placeholder">{SHOT_LOADING}</div>;
  else if (shown?.kind === 'video')
    media = (
      <video
        ref={video}
        className="node-picture"
        src={shown.url}
        muted
        loop
        playsInline
        preload="metadata"
        // A preview, not a player: a press on it is a press on the shot.
        style={{ pointerEvents: 'none' }}
      />
    );
  else if (shown) media = <img className="node-picture" src={picture} alt="" draggable={false} />;
  else media = <div className="node-placeholder">{SHOT_EMPTY}</div>;
  return (
    <div className="node-card" data-shot-card={node.id}>
      <div className="node-header">
        <span>{SHOT_HEADER}</span>
        <span className="node-size">{shotNumberText(m)}</span>
        {length !== undefined ? <span className="node-size">{`${(length / 1000).toFixed(1)}s`}</span> : null}
      </div>
      <div
        className="node-card-media"
        onPointerEnter={() => void video.current?.play().catch(() => undefined)}
        onPointerLeave={() => video.current?.pause()}
      >
        {media}
      </div>
      <div className="node-card-foot">{shotFraming(m)}</div>
      {str(m.shotDialogue) ? <div className="node-card-text">{str(m.shotDialogue)}</div> : null}
      {chips.length ? (
        <div className="node-chips">
          {chips.map((c, i) => (
            <span key={i} className="node-chip">
              {c}
            </span>
          ))}
        </div>
      ) : null}
    </div>
  );
}

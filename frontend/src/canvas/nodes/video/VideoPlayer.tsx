// The video player of video nodes: the library poster, metadata only until played, a round play
// button while paused, and a bar with play/pause, a seek bar and the times.
import { useRef, useState, type PointerEvent } from 'react';
import { videoPosterUrl } from '../media_urls';
import { PAUSE, PLAY, SEEK } from '../texts';

export function clock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const stop = (e: PointerEvent) => e.stopPropagation();

export function VideoPlayer({ src, storageKey }: { src: string; storageKey: string }) {
  const video = useRef<HTMLVideoElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => undefined);
    else v.pause();
  };
  return (
    <div className="node-video" data-canvas-no-zoom="">
      <video
        ref={video}
        className="node-picture"
        src={src}
        poster={videoPosterUrl(storageKey, src)}
        preload="metadata"
        playsInline
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => setDuration(e.currentTarget.duration)}
        onDurationChange={(e) => setDuration(e.currentTarget.duration)}
      />
      {!playing ? (
        <button type="button" className="node-video-play" aria-label={PLAY} onPointerDown={stop} onClick={toggle}>
          ▶
        </button>
      ) : null}
      <div className="node-video-bar" onPointerDown={stop}>
        <button type="button" aria-label={playing ? PAUSE : PLAY} onClick={toggle}>
          {playing ? '❚❚' : '▶'}
        </button>
        <div
          className="node-video-seek"
          role="slider"
          aria-label={SEEK}
          aria-valuenow={Math.round(time)}
          title={SEEK}
          onClick={(e) => {
            const v = video.current;
            const box = e.currentTarget.getBoundingClientRect();
            if (!v || !Number.isFinite(v.duration) || box.width <= 0) return;
            v.currentTime = ((e.clientX - box.left) / box.width) * v.duration;
          }}
        >
          <div
            className="node-video-seek-fill"
            style={{ width: duration > 0 ? `${Math.min(100, (time / duration) * 100)}%` : 0 }}
          />
        </div>
        <span className="node-video-time">{`${clock(time)} / ${clock(duration)}`}</span>
      </div>
    </div>
  );
}

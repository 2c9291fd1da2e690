// The multi-angle tool's settings and how its preview tilts the picture.
import type { AngleSettings } from '../canvas/generation_helpers';

export type { AngleSettings };

export const DEFAULT_ANGLE: AngleSettings = {
  horizontalAngle: 0,
  pitchAngle: 9,
  cameraDistance: 4.8,
  wideAngle: false,
};
export const HORIZONTAL_RANGE = { min: -60, max: 60, step: 1 } as const;
export const PITCH_RANGE = { min: -45, max: 45, step: 1 } as const;
export const DISTANCE_RANGE = { min: 1, max: 10, step: 0.1 } as const;
const PERSPECTIVE_PX = 520;

export function previewScale(a: AngleSettings): number {
  const s = 1.08 - 0.035 * a.cameraDistance - (a.wideAngle ? 0.08 : 0);
  return Math.min(1.08, Math.max(0.72, Number(s.toFixed(4))));
}

// Only the direction of the new view: the result is generated anew from the original.
export function previewTransform(a: AngleSettings): string {
  const y = -0.45 * a.horizontalAngle;
  const x = 0.35 * a.pitchAngle;
  return `perspective(${PERSPECTIVE_PX}px) rotateY(${y}deg) rotateX(${x}deg) scale(${previewScale(a)})`;
}

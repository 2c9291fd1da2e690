// Browsers keep only a few WebGL contexts alive; past that the oldest is lost. Viewers wait for
// one of a fixed number of slots instead.
import { createSlots } from '../../../util/slots';

export const MAX_LIVE_VIEWERS = 8;

const slots = createSlots(MAX_LIVE_VIEWERS);

export const acquireViewerSlot = slots.acquire;
export const liveViewerCount = slots.live;

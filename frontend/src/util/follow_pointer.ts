// Following the pointer over the whole page while a button is held, as a drag does.

// Calls `move` for every pointer move until the button is let go; the returned function stops
// sooner (a dialog that closes mid-drag). `onStop` runs once, however it stops.
export function followPointer(move: (e: PointerEvent) => void, onStop?: () => void): () => void {
  let following = true;
  const stop = () => {
    if (!following) return;
    following = false;
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', stop);
    onStop?.();
  };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', stop);
  return stop;
}

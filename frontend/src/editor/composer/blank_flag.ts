// Whether the composer's prompt is blank, held beside the composer rather than in its state: the
// key that fills or empties the prompt renders only what shows it (the placeholder, the optimise
// button's label, the run button), not the composer and its controls.
import { useSyncExternalStore } from 'react';

export class BlankFlag {
  private listeners = new Set<() => void>();

  constructor(private blank: boolean) {}

  get = (): boolean => this.blank;

  set(blank: boolean): void {
    if (blank === this.blank) return;
    this.blank = blank;
    for (const l of this.listeners) l();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useBlank(flag: BlankFlag): boolean {
  return useSyncExternalStore(flag.subscribe, flag.get, flag.get);
}

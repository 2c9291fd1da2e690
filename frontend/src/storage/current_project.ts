// The project of the canvas that is open, if any; uploads made meanwhile land in it.
let current: string | null = null;

export function currentProjectId(): string | null {
  return current;
}

export function setCurrentProjectId(id: string | null): void {
  current = id || null;
}

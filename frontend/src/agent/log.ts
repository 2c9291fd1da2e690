// Failures the bridge only reports: written for whoever looks at the desktop program's console,
// and not at all in a plain browser, where every command of the shell fails.
import { inShell } from '../host/host';

export function kitWarn(...parts: unknown[]): void {
  if (inShell()) console.warn('[quillfen-kit]', ...parts);
}

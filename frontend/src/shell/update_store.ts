// Self-updating as the page sees it: silent and manual checks through the shell, the install
// with its status and progress events, the skipped version and the beta setting.
import { create } from 'zustand';
import { errorText, inShell, invoke, listen } from '../host/host';
import { browserStorage } from '../host/browser_storage';
import { useAuthStore } from '../stores/auth_store';

export const INSTALL_ID_KEY = 'canvas.installId';
export const CHANNEL_KEY = 'canvas.updateChannel';
export const SKIP_KEY = 'canvas.updateSkipVersion';
export const STATUS_EVENT = 'client-update://status';
export const PROGRESS_EVENT = 'client-update://progress';
export const NOT_DESKTOP_TEXT = '仅桌面客户端支持自动更新';
export const PREPARING_TEXT = '正在准备更新…';

export type UpdatePhase = 'idle' | 'checking' | 'latest' | 'available' | 'installing' | 'error';

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateIdentity {
  installId: string;
  accountId?: string;
  channel?: string;
}

interface UpdateState {
  phase: UpdatePhase;
  currentVersion: string;
  info: UpdateInfo | null;
  error: string;
  downloaded: number;
  total: number;
  statusText: string;
  beta: boolean;
  manual: boolean;
  errorFrom: '' | 'check' | 'install';
  dismissed: boolean;
  init(): Promise<void>;
  check(options?: { silent?: boolean }): Promise<void>;
  install(): Promise<void>;
  dismiss(skip?: boolean): void;
  setBeta(on: boolean): void;
}

function randomBase36(n: number): string {
  const bytes = new Uint8Array(n);
  if (typeof crypto !== 'undefined' && typeof crypto.getRandomValues === 'function') crypto.getRandomValues(bytes);
  else for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export function makeInstallId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* outside a secure context: the fallback below */
  }
  return `${Date.now().toString(36)}-${randomBase36(8)}`;
}

// Made on first need and kept for good.
export function installId(): string {
  const kept = browserStorage.getItem(INSTALL_ID_KEY);
  if (kept) return kept;
  const made = makeInstallId();
  browserStorage.setItem(INSTALL_ID_KEY, made);
  return made;
}

export function requestIdentity(): UpdateIdentity {
  const identity: UpdateIdentity = { installId: installId() };
  const id: unknown = useAuthStore.getState().user?.id;
  if ((typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id))) {
    identity.accountId = String(id);
  }
  if (useUpdateStore.getState().beta) identity.channel = 'beta';
  return identity;
}

// The shell's answer to check_update: null, or the offered version with its details.
export function readUpdateInfo(answer: unknown): UpdateInfo | null {
  if (answer == null || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.version !== 'string' || a.version === '') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    version: a.version,
    current_version: typeof a.current_version === 'string' ? a.current_version : '',
    notes: text(a.notes),
    date: text(a.date),
  };
}

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0;
}

// What the progress bar shows: a whole percentage capped at 100, with its number only when
// the size is known.
export function progressPercent(downloaded: number, total: number): { percent: number; showNumber: boolean } {
  if (total <= 0) return { percent: 0, showNumber: false };
  return { percent: Math.min(100, Math.round((downloaded / total) * 100)), showNumber: true };
}

export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function progressLine(statusText: string, downloaded: number, total: number): string {
  if (downloaded <= 0) return statusText;
  const size = total > 0 ? `${formatMegabytes(downloaded)} / ${formatMegabytes(total)}` : formatMegabytes(downloaded);
  return `${statusText} · 已下载 ${size}`;
}

let unlisteners: (() => void)[] = [];

export const useUpdateStore = create<UpdateState>((set, get) => ({
  phase: 'idle',
  currentVersion: '',
  info: null,
  error: '',
  downloaded: 0,
  total: 0,
  statusText: '',
  beta: browserStorage.getItem(CHANNEL_KEY) === 'beta',
  manual: false,
  errorFrom: '',
  dismissed: false,

  async init() {
    if (!inShell() || get().currentVersion !== '') return;
    try {
      const version = await invoke('plugin:app|version');
      if (typeof version === 'string') set({ currentVersion: version });
    } catch {
      /* the version stays unknown */
    }
    for (const off of unlisteners) off();
    unlisteners = [];
    const follow = (event: string, handle: (payload: unknown) => void) =>
      listen(event, (e) => handle(e.payload)).then(
        (off) => void unlisteners.push(off),
        () => {
          /* outside the shell no events come */
        },
      );
    await Promise.all([
      follow(PROGRESS_EVENT, (payload) => {
        const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
        set({ downloaded: count(p.downloaded), total: count(p.total) });
      }),
      follow(STATUS_EVENT, (payload) => set({ statusText: typeof payload === 'string' ? payload : String(payload) })),
    ]);
  },

  async check({ silent = false } = {}) {
    if (!inShell()) {
      if (!silent) set({ phase: 'error', errorFrom: 'check', manual: true, error: NOT_DESKTOP_TEXT });
      return;
    }
    const { phase } = get();
    if (phase === 'checking' || phase === 'installing') return;
    set({ phase: 'checking', error: '', errorFrom: '', manual: !silent });
    try {
      const info = readUpdateInfo(await invoke('check_update', requestIdentity()));
      if (!info) {
        set({ phase: silent ? 'idle' : 'latest', info: null });
        return;
      }
      const skipped = silent && browserStorage.getItem(SKIP_KEY) === info.version;
      set({ phase: skipped ? 'idle' : 'available', info, dismissed: false });
    } catch (err) {
      set({ phase: silent ? 'idle' : 'error', errorFrom: 'check', error: errorText(err) });
    }
  },

  async install() {
    if (!inShell() || get().phase === 'installing') return;
    set({ phase: 'installing', downloaded: 0, total: 0, statusText: PREPARING_TEXT, error: '', errorFrom: '' });
    try {
      const answer = await invoke('install_update', requestIdentity());
      // Only "nothing to install" ends the installation here: once an update is installed
      // the program ends or starts anew, so no other answer is ever shown as done.
      if (answer === false) set({ phase: 'latest', info: null });
    } catch (err) {
      set({ phase: 'error', errorFrom: 'install', error: errorText(err) });
    }
  },

  dismiss(skip = false) {
    const { info, phase } = get();
    if (skip && info?.version) browserStorage.setItem(SKIP_KEY, info.version);
    set({
      dismissed: true,
      manual: false,
      errorFrom: '',
      phase: phase === 'error' || phase === 'latest' ? 'idle' : phase,
    });
  },

  setBeta(on) {
    if (on) browserStorage.setItem(CHANNEL_KEY, 'beta');
    else browserStorage.removeItem(CHANNEL_KEY);
    set({ beta: on });
  },
}));

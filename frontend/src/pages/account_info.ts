// Credit summary and storage information of the account, and their display formats.
import { useCallback, useEffect, useState } from 'react';
import { api, type CreditSummary, type StorageInfo } from '../api/client';

export function formatStorageBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 KB';
  if (n >= 2 ** 30) return `${(n / 2 ** 30).toFixed(2).replace(/\.?0+$/, '')} GB`;
  if (n >= 2 ** 20) return `${Math.round(n / 2 ** 20)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

const creditFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 });

export function formatCredits(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? creditFormat.format(v) : '0';
}

export function storagePercent(used: number, quota: number): number {
  if (!(quota > 0)) return 0;
  return Math.min(100, Math.round((used / quota) * 100));
}

export function storageBarStatus(percent: number): 'exception' | 'active' | 'normal' {
  return percent >= 100 ? 'exception' : percent >= 90 ? 'active' : 'normal';
}

let shared: StorageInfo | null = null;
const subscribers = new Set<(v: StorageInfo | null) => void>();

export async function refreshStorageInfo(): Promise<void> {
  let next: StorageInfo | null = null;
  try {
    next = await api.getStorage();
  } catch {
    next = null;
  }
  shared = next;
  for (const fn of [...subscribers]) fn(next);
}

export function useStorageInfo() {
  const [info, setInfo] = useState<StorageInfo | null>(shared);
  useEffect(() => {
    subscribers.add(setInfo);
    setInfo(shared);
    return () => {
      subscribers.delete(setInfo);
    };
  }, []);
  return { info, refresh: refreshStorageInfo };
}

export function useCreditSummary() {
  const [summary, setSummary] = useState<CreditSummary | null>(null);
  const [error, setError] = useState('');
  const refresh = useCallback(async () => {
    try {
      setSummary(await api.getCreditSummary());
      setError('');
    } catch (err) {
      setError((err as Error)?.message || '读取积分失败');
    }
  }, []);
  return { summary, error, refresh };
}

export interface UsageLike {
  input_tokens?: number;
  output_tokens?: number;
  duration_ms?: number;
  count?: number;
}

const groupFormat = new Intl.NumberFormat('zh-CN');

export function usageText(item: UsageLike): string {
  const inTok = item.input_tokens ?? 0;
  const outTok = item.output_tokens ?? 0;
  if (inTok || outTok) return `${groupFormat.format(inTok + outTok)} tokens`;
  if (item.duration_ms != null) return `${Math.round(item.duration_ms / 1000)} 秒`;
  if (item.count != null) return `${item.count} 次`;
  return '—';
}

// The applications that share the account's storage, in a fixed order: this program first, then
// the account's other three, each with its own label and colour. A key the service adds later
// follows them under its own name.
const KNOWN_APPS: ReadonlyArray<{ key: string; label: string; color: string }> = [
  { key: 'canvas', label: '画布', color: '#8b7cf6' },
  { key: 'docs', label: '文档', color: '#38bdf8' },
  { key: 'slides', label: '演示', color: '#f59e0b' },
  { key: 'clips', label: '剪辑', color: '#34d399' },
];
const OTHER_COLORS = ['#f472b6', '#a3a3a3'];

export function storageApps(usage: Record<string, number>) {
  const bytes = (key: string) => (typeof usage[key] === 'number' ? usage[key] : 0);
  const others = Object.keys(usage).filter((k) => !KNOWN_APPS.some((a) => a.key === k));
  return [
    ...KNOWN_APPS.map((a) => ({ ...a, bytes: bytes(a.key) })),
    ...others.map((key, i) => ({ key, label: key, color: OTHER_COLORS[i % OTHER_COLORS.length], bytes: bytes(key) })),
  ];
}

export function purchaseKey(planId: string, now = Date.now()): string {
  const rand = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join('');
  return `${planId}-${now}-${rand}`;
}

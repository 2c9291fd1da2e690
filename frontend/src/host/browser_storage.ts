// The web view's local storage, or an in-memory map for the page when it cannot be used.
// Every read or write failure counts as no value.

export interface SyncStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
  key(index: number): string | null;
  readonly length: number;
}

class MemoryStorage implements SyncStorage {
  private map = new Map<string, string>();
  getItem(key: string) {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string) {
    this.map.set(key, String(value));
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  clear() {
    this.map.clear();
  }
  key(index: number) {
    return [...this.map.keys()][index] ?? null;
  }
  get length() {
    return this.map.size;
  }
}

function pick(): SyncStorage {
  try {
    const ls = window.localStorage;
    ls.getItem('__ic_probe');
    return ls;
  } catch {
    return new MemoryStorage();
  }
}

const backing = pick();

export const browserStorage: SyncStorage = {
  getItem(key) {
    try {
      return backing.getItem(key);
    } catch {
      return null;
    }
  },
  setItem(key, value) {
    try {
      backing.setItem(key, String(value));
    } catch {
      /* a full or closed storage keeps nothing */
    }
  },
  removeItem(key) {
    try {
      backing.removeItem(key);
    } catch {
      /* nothing to do */
    }
  },
  clear() {
    try {
      backing.clear();
    } catch {
      /* nothing to do */
    }
  },
  key(index) {
    try {
      return backing.key(index);
    } catch {
      return null;
    }
  },
  get length() {
    try {
      return backing.length;
    } catch {
      return 0;
    }
  },
};

export { MemoryStorage };

// The asynchronous form that locally persisted stores are given.
export const asyncBrowserStorage = {
  getItem: async (name: string) => browserStorage.getItem(name),
  setItem: async (name: string, value: string) => browserStorage.setItem(name, value),
  removeItem: async (name: string) => browserStorage.removeItem(name),
};

export function readJson<T>(key: string): T | null {
  const text = browserStorage.getItem(key);
  if (text == null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

// The 3D generation models, asked for once and shared by every panel; an empty answer or a
// failure is not kept, so the next panel asks again.
import { useEffect, useState } from 'react';
import { api, type GenModelEntry } from '../../../api/client';

let shared: Promise<GenModelEntry[]> | null = null;

export function model3dList(fetchModels = () => api.getGenModels()): Promise<GenModelEntry[]> {
  if (shared) return shared;
  const p = fetchModels().then(
    (all) => {
      const list = Array.isArray(all?.model3d) ? all.model3d.filter((m) => m && typeof m.id === 'string') : [];
      if (!list.length && shared === p) shared = null;
      return list;
    },
    () => {
      if (shared === p) shared = null;
      return [] as GenModelEntry[];
    },
  );
  shared = p;
  return p;
}

export function useModel3dList(): GenModelEntry[] | null {
  const [list, setList] = useState<GenModelEntry[] | null>(null);
  useEffect(() => {
    let live = true;
    void model3dList().then((l) => live && setList(l));
    return () => {
      live = false;
    };
  }, []);
  return list;
}

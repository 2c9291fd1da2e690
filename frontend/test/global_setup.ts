// One loomhall and stand-in for the tests that speak to the real service, and a second pair
// for the generation tests. loomhall keeps one signed-in session, so the generation tests share
// one sign-in made here instead of signing in themselves.
import type { TestProject } from 'vitest/node';
import { join } from 'node:path';
import { startServices } from '../tools/services.mjs';

export interface GenerationServices {
  loomhall: string;
  home: string;
  provider: string;
  files: string;
  token: string;
}

declare module 'vitest' {
  export interface ProvidedContext {
    loomhall: string;
    generation: GenerationServices;
  }
}

async function signIn(base: string): Promise<string> {
  const res = await fetch(`${base}/api/auth/login/password`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
  });
  const answer = (await res.json()) as { token?: string };
  if (!answer.token) throw new Error(`sign-in refused: ${res.status}`);
  return answer.token;
}

export default async function setup(project: TestProject) {
  const binDir = process.env.QF_BIN_DIR || join(__dirname, '../../build/test/bin');
  const [services, generation] = await Promise.all([startServices({ binDir }), startServices({ binDir })]);
  project.provide('loomhall', services.base);
  project.provide('generation', {
    loomhall: generation.base,
    home: generation.homeUrl,
    provider: generation.providerBase,
    files: generation.filesBase,
    token: await signIn(generation.base),
  });
  return async () => {
    await Promise.all([services.stop(), generation.stop()]);
  };
}

// One loomhall and stand-in for the tests that speak to the real service.
import type { TestProject } from 'vitest/node';
import { join } from 'node:path';
import { startServices } from '../tools/services.mjs';

declare module 'vitest' {
  export interface ProvidedContext {
    loomhall: string;
  }
}

export default async function setup(project: TestProject) {
  const binDir = process.env.QF_BIN_DIR || join(__dirname, '../../build/test/bin');
  const services = await startServices({ binDir });
  project.provide('loomhall', services.base);
  return () => services.stop();
}

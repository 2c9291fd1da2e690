import { configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// findBy and waitFor return as soon as their condition holds; a loaded machine may need more
// than the 1 s default to get there.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  if (typeof localStorage !== 'undefined') localStorage.clear();
});

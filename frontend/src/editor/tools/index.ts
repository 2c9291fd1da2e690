// The pure geometry of the editor's pointer tools.
export * from './hit_test';
export * from './marquee';
export * from './resize';
export * from './drag';
export * from './groups';
export * from './placement';

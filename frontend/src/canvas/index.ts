// The canvas document model; importing it registers the built-in node types.
export * from './types';
export * from './ids';
export * from './node_types';
export * from './connection_rule';
export * from './document';
export * from './equal';

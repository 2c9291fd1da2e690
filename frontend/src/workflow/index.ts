// The workflow engine: plans, unit states, reuse keys and background steps.
export * from './canonical';
export * from './generation_reader';
export * from './node_generation';
export * from './plan';
export * from './run_settings';
export * from './fingerprint';
export * from './steps';
export * from './template_run';
export * from './summary';
export * from './WorkflowRunDialog';

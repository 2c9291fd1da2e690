// Model call scripts: the sandboxed runner, the confirmation of a script's text and the
// readers of a script's result.
export {
  runModelScript,
  createScriptRunner,
  maskKey,
  SCRIPT_FAILED_PREFIX,
  RUN_TIMEOUT_TEXT,
  RUN_TIME_LIMIT_MS,
  type ScriptCallConfig,
  type ScriptRunRequest,
} from './run_model_script';
export { readScriptImages, readScriptVideo, readScriptAudio, type ScriptImage, type ScriptVideo } from './read_results';
export { setScriptConfirmer, scriptFingerprint, type ScriptConfirmer } from './script_trust';
export { POLL_TIMEOUT_TEXT } from './script_host';

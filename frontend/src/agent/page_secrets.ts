// The secrets this page holds, none of which may reach an agent: the session token (and with
// it every Authorization value) and the keys of the configured channels.
import { getToken } from '../api/session';
import { useAiConfigStore } from '../generation/ai_config_store';

export function pageSecrets(): string[] {
  const out: string[] = [];
  const token = getToken();
  if (token) out.push(token);
  const { config, webdav } = useAiConfigStore.getState();
  out.push(config.apiKey, ...config.channels.map((c) => c.apiKey), webdav.password);
  return out.filter((s) => typeof s === 'string' && s !== '');
}

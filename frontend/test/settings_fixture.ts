// Configurations for the settings tests.
import { defaultConfig, type ApiFormat, type Capability } from '../src/generation/model_config';
import type { SettingsConfig } from '../src/generation/settings/settings_types';

// A configuration whose channel "c" offers model "m" of a capability with the given limits.
export function configWith(
  capability: Capability,
  limits: Record<string, unknown> | undefined,
  over: Partial<SettingsConfig> = {},
  apiFormat: ApiFormat = 'openai',
): SettingsConfig {
  const ref = 'c::m';
  return {
    ...defaultConfig(),
    channels: [
      {
        id: 'c',
        name: '渠道',
        baseUrl: 'https://p.test',
        apiKey: 'k',
        apiFormat,
        models: [{ name: 'm', capability, limits }],
      },
    ],
    model: ref,
    imageModel: ref,
    videoModel: ref,
    audioModel: ref,
    ...over,
  };
}

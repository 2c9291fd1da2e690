// Types of the starter that the unit tests share with the browser tests.
export interface Services {
  base: string;
  homeUrl: string;
  // The stand-in's providers (OpenAI-, Gemini- and Ark-style routes) and its result-file host.
  providerBase: string;
  filesBase: string;
  stop: () => Promise<void>;
}
export function startServices(options: { binDir: string }): Promise<Services>;

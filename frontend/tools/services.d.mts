// Types of the starter that the unit tests share with the browser tests.
export interface Services {
  base: string;
  homeUrl: string;
  stop: () => Promise<void>;
}
export function startServices(options: { binDir: string }): Promise<Services>;

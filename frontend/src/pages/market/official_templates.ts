// The official templates, asked for once per page load and shared by every mount; a failure is
// forgotten so the next mount asks again.
import { api } from '../../api/client';
import { officialList, type OfficialTemplate } from './market_rules';

let shared: Promise<OfficialTemplate[]> | null = null;

export function loadOfficialTemplates(): Promise<OfficialTemplate[]> {
  if (!shared) {
    const asked = api.marketOfficialTemplates().then(officialList);
    shared = asked;
    asked.catch(() => {
      if (shared === asked) shared = null;
    });
  }
  return shared;
}

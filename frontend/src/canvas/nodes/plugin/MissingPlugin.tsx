import { MISSING_PLUGIN, missingPluginText } from '../texts';

export function MissingPlugin({ type }: { type: string }) {
  return (
    <div className="node-status" data-node-status="missing-plugin">
      <strong>{MISSING_PLUGIN}</strong>
      <span className="node-muted">{missingPluginText(type)}</span>
    </div>
  );
}

import { GROUP_LABEL, groupCount } from '../texts';

export function GroupView({ members }: { members: number }) {
  return (
    <div className="node-group">
      <div className="node-header">
        <span>{GROUP_LABEL}</span>
        <span className="node-size">{groupCount(members)}</span>
      </div>
      <div className="node-group-area" />
    </div>
  );
}

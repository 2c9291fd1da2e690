// The merge node's card: the connected videos in join order, moved up and down, and the merge.
import { LoadingOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import type { CanvasNode } from '../../types';
import {
  MERGE_EMPTY,
  MERGE_HEADER,
  MERGE_NOTE,
  MERGE_TEXT,
  MERGE_UNTITLED,
  MERGING_TEXT,
  durationText,
  segmentsText,
  swapped,
  type MergeInput,
} from './merge_inputs';
import { MoveButtons } from '../../../widgets/MoveButtons';

export interface MergeListProps {
  inputs: readonly MergeInput[];
  isRunning: boolean;
  onReorder: (ids: string[]) => void;
  onMerge?: () => void;
  emptyText?: string;
}

// The list itself, shared by the card and the composer's merge mode.
export function MergeList({ inputs, isRunning, onReorder, onMerge, emptyText = MERGE_EMPTY }: MergeListProps) {
  const ids = inputs.map((i) => i.id);
  return (
    <div className="merge-list">
      {inputs.length === 0 ? <div className="merge-empty">{emptyText}</div> : null}
      {inputs.map((input, i) => (
        <div key={input.id} className="merge-row" data-merge-row={input.id}>
          <span className="merge-pos">{i + 1}</span>
          <span className="merge-title">{input.title || MERGE_UNTITLED}</span>
          {input.durationMs > 0 ? <span className="merge-duration">{durationText(input.durationMs)}</span> : null}
          <MoveButtons
            index={i}
            count={inputs.length}
            onMove={(from, to) => onReorder(swapped(ids, from, to > from ? 1 : -1))}
          />
        </div>
      ))}
      <Button
        type="primary"
        block
        icon={isRunning ? <LoadingOutlined /> : undefined}
        disabled={isRunning || inputs.length < 2 || !onMerge}
        autoInsertSpace={false}
        onClick={() => onMerge?.()}
      >
        {isRunning ? MERGING_TEXT : MERGE_TEXT}
      </Button>
      <div className="merge-note">{MERGE_NOTE}</div>
    </div>
  );
}

export interface MergeNodeCardProps {
  node: CanvasNode;
  inputs: readonly MergeInput[];
  isRunning: boolean;
  onReorder: (ids: string[]) => void;
  // absent while the editor has no merge run
  onMerge?: (nodeId: string) => void;
}

export function MergeNodeCard({ node, inputs, isRunning, onReorder, onMerge }: MergeNodeCardProps) {
  return (
    <div className="merge-card" data-merge-card={node.id}>
      <div className="merge-card-header">
        <span>{MERGE_HEADER}</span>
        <span className="merge-count">{segmentsText(inputs.length)}</span>
      </div>
      <MergeList
        inputs={inputs}
        isRunning={isRunning}
        onReorder={onReorder}
        onMerge={onMerge ? () => onMerge(node.id) : undefined}
      />
    </div>
  );
}

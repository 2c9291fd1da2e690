// The up and down buttons that move one row of an ordered list.
import { ArrowDownOutlined, ArrowUpOutlined } from '@ant-design/icons';
import { TipButton } from './TipButton';

export const MOVE_UP = '上移';
export const MOVE_DOWN = '下移';

export interface MoveButtonsProps {
  index: number;
  count: number;
  disabled?: boolean;
  // the row at `from` goes to `to`, one step up or down
  onMove: (from: number, to: number) => void;
}

export function MoveButtons({ index, count, disabled = false, onMove }: MoveButtonsProps) {
  return (
    <>
      <TipButton
        label={MOVE_UP}
        icon={<ArrowUpOutlined />}
        disabled={disabled || index === 0}
        onClick={() => onMove(index, index - 1)}
      />
      <TipButton
        label={MOVE_DOWN}
        icon={<ArrowDownOutlined />}
        disabled={disabled || index === count - 1}
        onClick={() => onMove(index, index + 1)}
      />
    </>
  );
}

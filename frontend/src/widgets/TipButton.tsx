// A small icon button named by its tooltip, so the name shown and the name read out are one.
import { Button, type ButtonProps } from 'antd';
import { ActionTip } from './ActionTip';

export interface TipButtonProps extends Omit<ButtonProps, 'size' | 'type' | 'aria-label' | 'title'> {
  label: string;
}

export function TipButton({ label, ...button }: TipButtonProps) {
  return (
    <ActionTip title={label}>
      <Button size="small" type="text" aria-label={label} {...button} />
    </ActionTip>
  );
}

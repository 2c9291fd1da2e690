// A small icon button named by its tooltip, so the name shown and the name read out are one.
import { Button, Tooltip, type ButtonProps } from 'antd';

export interface TipButtonProps extends Omit<ButtonProps, 'size' | 'type' | 'aria-label' | 'title'> {
  label: string;
}

export function TipButton({ label, ...button }: TipButtonProps) {
  return (
    <Tooltip title={label}>
      <Button size="small" type="text" aria-label={label} {...button} />
    </Tooltip>
  );
}

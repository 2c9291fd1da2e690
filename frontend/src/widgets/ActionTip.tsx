// A tooltip on a button that acts: it closes when the button is pressed and stays closed until the
// pointer leaves, so it is never drawn over the dialog or menu the button opened, nor left behind
// when the button moves away under it.
import { Tooltip, type TooltipProps } from 'antd';
import { cloneElement, useRef, useState, type PointerEvent, type ReactElement } from 'react';

type Handler = (e: PointerEvent<HTMLElement>) => void;
type Pressable = ReactElement<{ onPointerDown?: Handler; onPointerLeave?: Handler }>;

export function ActionTip({
  children,
  open: forced,
  ...tip
}: Omit<TooltipProps, 'children'> & { children: Pressable }) {
  const [open, setOpen] = useState(false);
  const pressed = useRef(false);
  const onPointerDown = (e: PointerEvent<HTMLElement>) => {
    pressed.current = true;
    setOpen(false);
    children.props.onPointerDown?.(e);
  };
  const onPointerLeave = (e: PointerEvent<HTMLElement>) => {
    pressed.current = false;
    children.props.onPointerLeave?.(e);
  };
  return (
    <Tooltip
      {...tip}
      open={forced ?? open}
      onOpenChange={(next) => {
        // a hover that began before the press opens nothing after it
        if (next && pressed.current) return;
        setOpen(next);
      }}
    >
      {cloneElement(children, { onPointerDown, onPointerLeave })}
    </Tooltip>
  );
}

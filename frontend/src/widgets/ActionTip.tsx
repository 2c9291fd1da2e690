// A tooltip on a button that acts: it closes when the button is pressed and stays closed until the
// pointer leaves, so it is never drawn over the dialog or menu the button opened, nor left behind
// when the button moves away under it. The tooltip is built on the button's first hover: a tool bar
// of many buttons, mounted as its node changes, costs its buttons alone.
import { Tooltip, type TooltipProps } from 'antd';
import {
  cloneElement,
  useEffect,
  useRef,
  useState,
  type MouseEvent,
  type PointerEvent,
  type ReactElement,
  type Ref,
} from 'react';
import { flushSync } from 'react-dom';

type Handler = (e: PointerEvent<HTMLElement>) => void;
type Pressable = ReactElement<{
  onPointerDown?: Handler;
  onPointerEnter?: Handler;
  onPointerLeave?: Handler;
  onMouseEnter?: (e: MouseEvent<HTMLElement>) => void;
  ref?: Ref<HTMLElement>;
}>;

// antd's own default, in seconds
const ENTER_DELAY = 0.1;

export function ActionTip({
  children,
  open: forced,
  mouseEnterDelay = ENTER_DELAY,
  ...tip
}: Omit<TooltipProps, 'children'> & { children: Pressable }) {
  const [open, setOpen] = useState(false);
  const [armed, setArmed] = useState(false);
  const pressed = useRef(false);
  const built = useRef<HTMLElement | null>(null);
  // the first hover's opening, which the tooltip built during it did not see begin
  const waiting = useRef<() => void>(() => undefined);
  useEffect(() => () => waiting.current(), []);
  const onPointerDown = (e: PointerEvent<HTMLElement>) => {
    pressed.current = true;
    waiting.current();
    setOpen(false);
    children.props.onPointerDown?.(e);
  };
  const arm = (from: EventTarget) => {
    if (armed) return;
    // the button is built again inside its tooltip before a press can reach it, keeping the focus
    // a key gave the one it replaces
    const focused = from === document.activeElement;
    flushSync(() => setArmed(true));
    if (focused) built.current?.focus();
    // A move after this one reaches the new button as a hover of its own, which the tooltip
    // follows; only a pointer that rests opens it from here.
    const moved = (e: Event) => {
      if (e.target !== from) stop();
    };
    const stop = () => {
      clearTimeout(timer);
      window.removeEventListener('pointermove', moved, true);
    };
    const timer = setTimeout(() => {
      stop();
      if (!pressed.current) setOpen(true);
    }, mouseEnterDelay * 1000);
    window.addEventListener('pointermove', moved, true);
    waiting.current = stop;
  };
  const onPointerLeave = (e: PointerEvent<HTMLElement>) => {
    pressed.current = false;
    waiting.current();
    children.props.onPointerLeave?.(e);
  };
  if (!armed && forced === undefined)
    return cloneElement(children, {
      onPointerDown,
      onPointerLeave,
      onPointerEnter: (e: PointerEvent<HTMLElement>) => {
        arm(e.currentTarget);
        children.props.onPointerEnter?.(e);
      },
      onMouseEnter: (e: MouseEvent<HTMLElement>) => {
        arm(e.currentTarget);
        children.props.onMouseEnter?.(e);
      },
    });
  return (
    <Tooltip
      {...tip}
      mouseEnterDelay={mouseEnterDelay}
      open={forced ?? open}
      onOpenChange={(next) => {
        // a hover that began before the press opens nothing after it
        if (next && pressed.current) return;
        setOpen(next);
      }}
    >
      {cloneElement(children, { onPointerDown, onPointerLeave, ref: built })}
    </Tooltip>
  );
}

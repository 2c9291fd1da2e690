// A plain text area that offers the node's inputs after "@" and draws their labels as chips in
// an overlay behind its (transparent) text.
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type KeyboardEvent,
  type TextareaHTMLAttributes,
} from 'react';
import type { MentionReference } from '../../generation/node_inputs';
import { OpenMentionMenu, MENU_MAX_HEIGHT, menuPosition, windowBounds, type Bounds } from './MentionMenu';
import {
  activeReferences,
  insertLabel,
  mentionTrigger,
  removeLabelAfter,
  removeLabelBefore,
  segmentLabels,
} from './mention_rules';
import { isSubmitKey, useMentionMenu } from './use_mention_menu';
import './mention.css';

const COPIED = [
  'boxSizing',
  'width',
  'height',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderStyle',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'letterSpacing',
  'lineHeight',
  'textTransform',
  'wordSpacing',
  'tabSize',
] as const;

function copyBox(from: HTMLElement, to: HTMLElement): CSSStyleDeclaration {
  const cs = getComputedStyle(from);
  for (const k of COPIED) to.style[k] = cs[k];
  to.style.borderColor = 'transparent';
  return cs;
}

function lineHeightOf(cs: CSSStyleDeclaration): number {
  const lh = parseFloat(cs.lineHeight);
  if (Number.isFinite(lh)) return lh;
  const fs = parseFloat(cs.fontSize);
  return Number.isFinite(fs) ? 1.4 * fs : 20;
}

// Where the caret stands on screen: a hidden copy of the text area holds the text up to it.
function caretBox(ta: HTMLTextAreaElement, caret: number) {
  const mirror = document.createElement('div');
  const cs = copyBox(ta, mirror);
  Object.assign(mirror.style, {
    position: 'absolute',
    visibility: 'hidden',
    whiteSpace: 'pre-wrap',
    overflowWrap: 'break-word',
    top: '0',
    left: '-9999px',
  } satisfies Partial<CSSStyleDeclaration>);
  mirror.textContent = ta.value.slice(0, caret);
  const mark = document.createElement('span');
  mark.textContent = '\u200b';
  mirror.append(mark);
  document.body.append(mirror);
  const rect = ta.getBoundingClientRect();
  const scale = ta.offsetWidth > 0 ? rect.width / ta.offsetWidth : 1;
  const left = rect.left + (mark.offsetLeft - ta.scrollLeft) * scale;
  const top = rect.top + (mark.offsetTop - ta.scrollTop) * scale;
  mirror.remove();
  return { left, top, bottom: top + lineHeightOf(cs) * scale };
}

export function boundsOf(el: Element): Bounds {
  const dialog = el.closest('[role="dialog"]');
  if (!dialog) return windowBounds();
  const r = dialog.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

export type MentionTextAreaProps = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange'> & {
  value: string;
  references: readonly MentionReference[];
  onChange: (value: string) => void;
  onSubmit?: () => void;
  highlightLabels?: boolean;
};

export function MentionTextArea({
  value,
  references,
  onChange,
  onSubmit,
  onKeyDown,
  className,
  style,
  highlightLabels = true,
  placeholder,
  ...rest
}: MentionTextAreaProps) {
  const ta = useRef<HTMLTextAreaElement | null>(null);
  const overlay = useRef<HTMLDivElement | null>(null);
  const composing = useRef(false);
  const pendingCaret = useRef<number | null>(null);
  const [selecting, setSelecting] = useState(false);

  const menuApi = useMentionMenu(references);
  const { close } = menuApi;
  const pick = useCallback(
    (r: MentionReference) => {
      const el = ta.current;
      const trigger = mentionTrigger(value.slice(0, el?.selectionStart ?? value.length), true);
      if (!el || !trigger) return;
      const edit = insertLabel(value, trigger, el.selectionStart, r.label);
      pendingCaret.current = edit.caret;
      onChange(edit.value);
      close();
    },
    [value, onChange, close],
  );

  useLayoutEffect(() => {
    const el = ta.current;
    if (el && pendingCaret.current !== null) {
      el.setSelectionRange(pendingCaret.current, pendingCaret.current);
      pendingCaret.current = null;
    }
  });

  const labels = useMemo(() => activeReferences(references).map((r) => r.label), [references]);
  const highlight = highlightLabels && labels.length > 0 && !selecting;

  useLayoutEffect(() => {
    if (highlight && ta.current && overlay.current) {
      copyBox(ta.current, overlay.current);
      overlay.current.scrollTop = ta.current.scrollTop;
    }
  });

  const look = (el: HTMLTextAreaElement, text: string) => {
    const caret = el.selectionStart;
    const trigger = mentionTrigger(text.slice(0, caret), true);
    if (!trigger) return menuApi.close();
    const box = caretBox(el, caret);
    menuApi.open({ trigger, position: menuPosition(box, MENU_MAX_HEIGHT, boundsOf(el)) });
  };

  const change = (e: ChangeEvent<HTMLTextAreaElement>) => {
    onChange(e.target.value);
    if (!composing.current) look(e.target, e.target.value);
  };

  const keyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const busy = composing.current || e.nativeEvent.isComposing;
    if (!menuApi.onMenuKey(e, busy, pick) && !busy) {
      const el = e.currentTarget;
      const collapsed = el.selectionStart === el.selectionEnd;
      if (onSubmit && isSubmitKey(e, busy)) {
        e.preventDefault();
        onSubmit();
      } else if (collapsed && !menuApi.menu && (e.key === 'Backspace' || e.key === 'Delete')) {
        const edit =
          e.key === 'Backspace'
            ? removeLabelBefore(value, el.selectionStart, labels)
            : removeLabelAfter(value, el.selectionStart, labels);
        if (edit) {
          e.preventDefault();
          pendingCaret.current = edit.caret;
          onChange(edit.value);
        }
      }
    }
    onKeyDown?.(e);
  };

  const textStyle: CSSProperties = highlight
    ? { ...style, color: 'transparent', caretColor: style?.color ?? 'currentColor', background: 'transparent' }
    : { ...style };

  return (
    <div className="mention-textarea" style={{ position: 'relative' }}>
      {highlight ? (
        <div ref={overlay} className={`mention-overlay ${className ?? ''}`} style={{ color: style?.color }} aria-hidden>
          {value ? (
            segmentLabels(value, labels).map((s, i) =>
              'label' in s ? (
                <span key={i} className="mention-overlay-chip">
                  {s.label}
                </span>
              ) : (
                <span key={i}>{s.text}</span>
              ),
            )
          ) : (
            <span className="mention-overlay-placeholder">{placeholder}</span>
          )}
          {'\n'}
        </div>
      ) : null}
      <textarea
        {...rest}
        ref={ta}
        className={className}
        style={textStyle}
        value={value}
        placeholder={highlight ? undefined : placeholder}
        onChange={change}
        onKeyDown={keyDown}
        onScroll={(e) => {
          if (overlay.current) overlay.current.scrollTop = e.currentTarget.scrollTop;
          rest.onScroll?.(e);
        }}
        onSelect={(e) => {
          const el = e.currentTarget;
          setSelecting(el.selectionStart !== el.selectionEnd);
          rest.onSelect?.(e);
        }}
        onCompositionStart={(e) => {
          composing.current = true;
          rest.onCompositionStart?.(e);
        }}
        onCompositionEnd={(e) => {
          composing.current = false;
          look(e.currentTarget, e.currentTarget.value);
          rest.onCompositionEnd?.(e);
        }}
        onBlur={(e) => {
          menuApi.closeSoon();
          rest.onBlur?.(e);
        }}
      />
      <OpenMentionMenu api={menuApi} onPick={pick} />
    </div>
  );
}

// An editable field that shows each label of the node's inputs as a chip. Its content is built
// from text nodes and chip elements only, never from markup, and pasted or dropped content is
// taken as plain text.
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type CSSProperties,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import type { MentionReference } from '../../generation/node_inputs';
import { OpenMentionMenu, MENU_MAX_HEIGHT, menuPosition, windowBounds } from './MentionMenu';
import { activeReferences, insertLabel, mentionTrigger, segmentLabels } from './mention_rules';
import { caretBox, chipBesideCaret, contentBeforeCaret } from './caret';
import { ImagePreview } from './ImagePreview';
import { isSubmitKey, useMentionMenu } from './use_mention_menu';
import './mention.css';

const FILLER = '\ufeff';

function isChip(node: Node | null | undefined): node is HTMLElement {
  return node instanceof HTMLElement && node.dataset.mentionLabel !== undefined;
}

// The value a field's content stands for: typed text, a chip's label, a line break as "\n".
export function readFieldValue(root: Node): string {
  let out = '';
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) out += (child.nodeValue ?? '').replaceAll(FILLER, '');
      else if (isChip(child)) out += child.dataset.mentionLabel ?? '';
      else if (child.nodeName === 'BR') out += '\n';
      else if (child.nodeName === 'DIV' || child.nodeName === 'P') {
        if (out && !out.endsWith('\n')) out += '\n';
        walk(child);
      } else walk(child);
    }
  };
  walk(root);
  return out;
}

function chipElement(ref: MentionReference, onPreview: (url: string) => void): HTMLElement {
  const chip = document.createElement('span');
  chip.contentEditable = 'false';
  chip.dataset.mentionLabel = ref.label;
  chip.className = 'mention-chip';
  if (ref.kind === 'image' && ref.previewUrl) {
    chip.classList.add('mention-chip-image');
    chip.title = `${ref.label} · ${ref.title}`;
    const img = document.createElement('img');
    img.src = ref.previewUrl;
    img.alt = ref.label;
    img.draggable = false;
    img.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      onPreview(ref.previewUrl);
    });
    chip.append(img);
  } else {
    chip.classList.add('mention-chip-box');
    chip.textContent = ref.kind === 'text' && ref.text ? ref.text : ref.label;
    chip.title = ref.text || ref.title;
  }
  return chip;
}

function buildContent(
  root: HTMLElement,
  value: string,
  refs: readonly MentionReference[],
  onPreview: (url: string) => void,
) {
  const byLabel = new Map(activeReferences(refs).map((r) => [r.label, r]));
  const parts: Node[] = [];
  for (const s of segmentLabels(value, [...byLabel.keys()])) {
    const ref = 'label' in s ? byLabel.get(s.label) : undefined;
    parts.push(ref ? chipElement(ref, onPreview) : document.createTextNode('label' in s ? s.label : s.text));
  }
  // a caret after a last chip needs a text node to stand in
  if (!parts.length || isChip(parts[parts.length - 1])) parts.push(document.createTextNode(FILLER));
  root.replaceChildren(...parts);
}

// The caret as an offset into the value.
function caretOffset(root: HTMLElement): number | null {
  const head = contentBeforeCaret(root);
  return head ? readFieldValue(head).length : null;
}

function placeCaret(root: HTMLElement, offset: number) {
  let left = offset;
  let placed = false;
  const range = document.createRange();
  for (const child of root.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      const data = child.nodeValue ?? '';
      let i = 0;
      for (; i < data.length && left > 0; i++) if (data[i] !== FILLER) left -= 1;
      if (left === 0) {
        range.setStart(child, i);
        placed = true;
        break;
      }
    } else {
      const len = isChip(child) ? (child.dataset.mentionLabel ?? '').length : readFieldValue(child).length;
      if (left < len || (left === len && left === 0)) {
        range.setStartBefore(child);
        placed = true;
        break;
      }
      left -= len;
      if (left === 0) {
        range.setStartAfter(child);
        placed = true;
        break;
      }
    }
  }
  if (!placed) {
    range.selectNodeContents(root);
    range.collapse(false);
  }
  range.collapse(true);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

export interface MentionFieldProps {
  value: string;
  references: readonly MentionReference[];
  onChange: (value: string) => void;
  onSubmit?: () => void;
  className?: string;
  style?: CSSProperties;
  placeholder?: string;
}

export function MentionField({
  value,
  references,
  onChange,
  onSubmit,
  className,
  style,
  placeholder,
}: MentionFieldProps) {
  const root = useRef<HTMLDivElement | null>(null);
  const reported = useRef<string | null>(null);
  const built = useRef<{ value: string; refs: readonly MentionReference[] } | null>(null);
  const composing = useRef(false);
  const [preview, setPreview] = useState<string | null>(null);
  // the placeholder follows the content: a key renders the field only when it empties or fills
  const [empty, setEmpty] = useState(value === '');
  const menuApi = useMentionMenu(references);
  const { close } = menuApi;

  const rebuild = useCallback(
    (next: string, caret: number | null) => {
      const el = root.current;
      if (!el) return;
      buildContent(el, next, references, setPreview);
      built.current = { value: next, refs: references };
      setEmpty(next === '');
      if (caret !== null) placeCaret(el, caret);
    },
    [references],
  );

  // From outside the field's own typing, the content follows the value; what it reported
  // itself while focused is left alone so the caret stays where it is.
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const focused = document.activeElement === el;
    const b = built.current;
    if (b && b.value === value && b.refs === references) return;
    if (focused && reported.current === value && b?.refs === references) return;
    rebuild(value, focused ? caretOffset(el) : null);
  }, [value, references, rebuild]);

  const report = useCallback(
    (next: string) => {
      reported.current = next;
      setEmpty(next === '');
      onChange(next);
    },
    [onChange],
  );

  const look = () => {
    const el = root.current;
    if (!el) return;
    const caret = caretOffset(el);
    const trigger = caret === null ? null : mentionTrigger(readFieldValue(el).slice(0, caret), false);
    if (!trigger) return close();
    menuApi.open({ trigger, position: menuPosition(caretBox(el), MENU_MAX_HEIGHT, windowBounds()) });
  };

  const changed = () => {
    const el = root.current;
    if (!el || composing.current) return;
    report(readFieldValue(el));
    look();
  };

  const pick = useCallback(
    (r: MentionReference) => {
      const el = root.current;
      if (!el) return;
      const current = readFieldValue(el);
      const caret = caretOffset(el) ?? current.length;
      const trigger = mentionTrigger(current.slice(0, caret), false);
      if (!trigger) return;
      const edit = insertLabel(current, trigger, caret, r.label);
      rebuild(edit.value, edit.caret);
      report(edit.value);
      close();
    },
    [rebuild, report, close],
  );

  const insertPlain = (text: string) => {
    const el = root.current;
    const sel = window.getSelection();
    if (!el || !sel?.rangeCount || !text) return;
    const range = sel.getRangeAt(0);
    if (!el.contains(range.startContainer)) return;
    range.deleteContents();
    const at = caretOffset(el) ?? 0;
    range.insertNode(document.createTextNode(text));
    const next = readFieldValue(el);
    rebuild(next, at + text.length);
    report(next);
    close();
  };

  const keyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // the canvas's shortcuts stay out of typing
    e.stopPropagation();
    const busy = composing.current || e.nativeEvent.isComposing;
    if (busy || menuApi.onMenuKey(e, busy, pick)) return;
    if (isSubmitKey(e, busy) && onSubmit) {
      e.preventDefault();
      onSubmit();
      return;
    }
    if (e.key === 'Backspace' || e.key === 'Delete') {
      const el = root.current;
      const chip = el ? chipBesideCaret(el, e.key === 'Backspace', isChip) : null;
      if (el && chip) {
        e.preventDefault();
        chip.remove();
        report(readFieldValue(el));
      }
    }
  };

  const paste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    insertPlain(e.clipboardData.getData('text/plain'));
  };
  const drop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    insertPlain(e.dataTransfer.getData('text/plain'));
  };

  return (
    <div className="mention-field-wrap" style={{ position: 'relative' }}>
      {empty && placeholder ? (
        <div className="mention-field-placeholder" aria-hidden>
          {placeholder}
        </div>
      ) : null}
      <div
        ref={root}
        className={`mention-field ${className ?? ''}`}
        style={style}
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline
        aria-placeholder={placeholder}
        onInput={changed}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => {
          composing.current = false;
          changed();
        }}
        onKeyDown={keyDown}
        onPaste={paste}
        onDrop={drop}
        onBlur={menuApi.closeSoon}
      />
      <OpenMentionMenu api={menuApi} onPick={pick} />
      <ImagePreview src={preview} onClose={() => setPreview(null)} />
    </div>
  );
}

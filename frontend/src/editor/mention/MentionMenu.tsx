// The floating list of references offered after "@". It lives in the page's body, so neither the
// canvas's transform nor its pointer handling reaches it.
import { useRef, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import type { MentionReference, ResourceKind } from '../../generation/node_inputs';
import type { MentionMenuApi } from './use_mention_menu';
import './mention.css';

export const MENU_WIDTH = 256;
export const MENU_MAX_HEIGHT = 224;
const GAP = 6;
const SPARE = 8;

const KIND_ICONS: Record<ResourceKind, string> = { image: '🖼', video: '🎬', audio: '🎵', text: '📝' };

export interface CaretBox {
  left: number;
  top: number;
  bottom: number;
}

export interface Bounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function windowBounds(): Bounds {
  return { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
}

// Below the caret's line, or above it when it fits there and not below; kept inside the bounds.
export function menuPosition(caret: CaretBox, height: number, bounds: Bounds): { left: number; top: number } {
  const below = caret.bottom + GAP;
  const above = caret.top - GAP - height;
  const fitsBelow = below + height <= bounds.bottom - SPARE;
  const fitsAbove = above >= bounds.top + SPARE;
  const top = !fitsBelow && fitsAbove ? above : below;
  const left = Math.max(bounds.left + SPARE, Math.min(caret.left, bounds.right - SPARE - MENU_WIDTH));
  return { left, top: Math.max(bounds.top + SPARE, Math.min(top, bounds.bottom - SPARE - height)) };
}

function Preview({ reference }: { reference: MentionReference }) {
  if (reference.kind === 'image' && reference.previewUrl)
    return <img className="mention-menu-preview" src={reference.previewUrl} alt="" draggable={false} />;
  if (reference.kind === 'video' && reference.previewUrl)
    return <video className="mention-menu-preview" src={reference.previewUrl} muted preload="metadata" />;
  return (
    <span className="mention-menu-preview mention-menu-icon" aria-hidden>
      {KIND_ICONS[reference.kind]}
    </span>
  );
}

export interface MentionMenuProps {
  entries: MentionReference[];
  highlighted: number;
  position: { left: number; top: number };
  onPick: (reference: MentionReference) => void;
  onHighlight: (index: number) => void;
}

export function MentionMenu({ entries, highlighted, position, onPick, onHighlight }: MentionMenuProps) {
  // One pick per press: a second pointer event of the same press is ignored.
  const picked = useRef(false);
  const style: CSSProperties = {
    left: position.left,
    top: position.top,
    width: MENU_WIDTH,
    maxHeight: MENU_MAX_HEIGHT,
  };
  return createPortal(
    <div
      className="mention-menu"
      role="listbox"
      data-canvas-resource-mention-menu=""
      data-canvas-no-zoom=""
      style={style}
      onPointerUp={() => (picked.current = false)}
      onMouseDown={(e) => e.preventDefault()}
    >
      {entries.map((r, i) => (
        <div
          key={r.id}
          role="option"
          aria-selected={i === highlighted}
          className={i === highlighted ? 'mention-menu-entry mention-menu-entry-on' : 'mention-menu-entry'}
          onPointerEnter={() => onHighlight(i)}
          onPointerDown={(e) => {
            e.preventDefault();
            e.stopPropagation();
            if (picked.current) return;
            picked.current = true;
            onPick(r);
          }}
        >
          <Preview reference={r} />
          <span className="mention-menu-label">{r.label}</span>
          <span className="mention-menu-text">{r.text || r.title}</span>
        </div>
      ))}
    </div>,
    document.body,
  );
}

// An editor's menu, drawn while it is open and offers something; `entries` and `highlighted`
// stand in for the menu's own when the editor narrows what it offers.
export function OpenMentionMenu({
  api,
  entries = api.entries,
  highlighted = api.highlighted,
  onPick,
}: {
  api: Pick<MentionMenuApi, 'menu' | 'entries' | 'highlighted' | 'setHighlighted'>;
  entries?: MentionReference[];
  highlighted?: number;
  onPick: (r: MentionReference) => void;
}) {
  if (!api.menu || !entries.length) return null;
  return (
    <MentionMenu
      entries={entries}
      highlighted={highlighted}
      position={api.menu.position}
      onPick={onPick}
      onHighlight={api.setHighlighted}
    />
  );
}

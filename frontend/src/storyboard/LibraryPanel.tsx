// The list of one kind of card (characters, scenes or props) with in-place renaming, focus,
// delete and add.
import { Popconfirm } from 'antd';
import { useState } from 'react';
import type { CanvasNode, NodeMetadata } from '../canvas/types';
import { mediaUrl } from '../canvas/nodes/read';
import * as T from './texts';
import { text as str } from '../util/read';

export interface LibraryPanelProps {
  kind: T.LibraryKind | null;
  nodes: readonly CanvasNode[];
  onClose: () => void;
  onAdd: () => void;
  onFocus: (nodeId: string) => void;
  onDelete: (nodeId: string) => void;
  onUpdateMetadata: (nodeId: string, patch: NodeMetadata) => void;
}

function NameField(p: { name: string; word: string; onSave(name: string): void }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null)
    return (
      <span className="library-name" title={p.name} onDoubleClick={() => setEditing(p.name)}>
        {p.name.trim() || T.unnamed(p.word)}
      </span>
    );
  const save = () => {
    setEditing(null);
    if (editing.trim()) p.onSave(editing.trim());
  };
  return (
    <input
      className="library-name-input"
      autoFocus
      value={editing}
      aria-label={T.NAME_LABEL}
      onChange={(e) => setEditing(e.target.value)}
      onBlur={save}
      onKeyDown={(e) => {
        if (e.key === 'Enter') save();
        else if (e.key === 'Escape') setEditing(null);
      }}
    />
  );
}

export function LibraryPanel(p: LibraryPanelProps) {
  if (!p.kind) return null;
  const lib = T.LIBRARIES[p.kind];
  const cards = p.nodes.filter((n) => n.type === lib.type);
  return (
    <div className="library-panel" data-library-panel={p.kind} role="dialog" aria-label={lib.title}>
      <div className="library-head" style={{ color: lib.colour }}>
        <span>{lib.title}</span>
        <span className="library-count">{cards.length}</span>
        <button type="button" className="card-panel-close" aria-label={T.CLOSE} onClick={p.onClose}>
          ×
        </button>
      </div>
      <div className="library-list">
        {cards.length ? null : <div className="card-panel-notice">{T.emptyLibrary(lib.word)}</div>}
        {cards.map((n) => {
          const m = n.metadata ?? {};
          const name = str(m[lib.name]);
          const image = mediaUrl(m.content);
          return (
            <div key={n.id} className="library-row" data-library-card={n.id}>
              {image ? (
                <img className={p.kind === 'character' ? 'library-image round' : 'library-image'} src={image} alt="" />
              ) : (
                <span className="library-badge" style={{ background: lib.colour }}>
                  {(name.trim() || lib.word).slice(0, 1)}
                </span>
              )}
              <div className="library-text">
                <NameField name={name} word={lib.word} onSave={(v) => p.onUpdateMetadata(n.id, { [lib.name]: v })} />
                <span className="library-desc">{str(m[lib.desc])}</span>
              </div>
              <button type="button" onClick={() => p.onFocus(n.id)}>
                {T.FOCUS}
              </button>
              <Popconfirm title={T.deleteCard(lib.word)} description={T.DELETE_NOTE} onConfirm={() => p.onDelete(n.id)}>
                <button type="button">{T.DELETE}</button>
              </Popconfirm>
            </div>
          );
        })}
      </div>
      <button type="button" className="library-add" onClick={p.onAdd}>
        {T.addCard(lib.word)}
      </button>
    </div>
  );
}

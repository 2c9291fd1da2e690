// The prompt composer: an editable area written by hand (text nodes and chip elements made with
// createElement/textContent, never markup), "@" completion of the node's inputs, Backspace and
// Delete taking a whole chip, pasted or dropped content as plain text, and the optimiser.
import { App as AntApp, Button, Tooltip } from 'antd';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { useAiConfigStore } from '../../generation/ai_config_store';
import type { InputItem, MentionReference } from '../../generation/node_inputs';
import { OpenMentionMenu, MENU_MAX_HEIGHT, menuPosition, windowBounds } from '../mention/MentionMenu';
import { caretBox, chipBesideCaret, contentBeforeCaret } from '../mention/caret';
import { ImagePreview } from '../mention/ImagePreview';
import { useMentionMenu } from '../mention/use_mention_menu';
import { useDeferredEdit } from '../deferred_edit';
import {
  completionQuery,
  FILLER,
  INSPIRE,
  labelInputs,
  matchInputs,
  OPTIMISE,
  PLACEHOLDER,
  RESTORE,
  RESTORE_TIP,
  splitValue,
  STOP,
  SUBTITLE,
  token,
  type LabelledInput,
  type OptimiseMode,
} from './composer_rules';
import { BlankFlag, useBlank } from './blank_flag';
import { ExecutionStrip, type ComposerExecution } from './ExecutionStrip';
import { backupOf, clearBackup, optimisePrompt } from './optimiser';
import './composer.css';

export const COMPOSER_TITLE = '组装提示词';

const isChip = (n: Node | null | undefined): n is HTMLElement => n instanceof HTMLElement && !!n.dataset.chipNode;

// The value the area stands for: text as typed, a chip's token, a line break as "\n".
export function serialiseArea(root: Node): string {
  let out = '';
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) out += child.nodeValue ?? '';
      else if (isChip(child)) out += token(child.dataset.chipNode ?? '');
      else if (child.nodeName === 'BR') out += '\n';
      else {
        if ((child.nodeName === 'DIV' || child.nodeName === 'P') && out && !out.endsWith('\n')) out += '\n';
        walk(child);
      }
    }
  };
  walk(root);
  return out.replaceAll(FILLER, '');
}

function previewOf(l: LabelledInput): string {
  const i = l.input;
  return i.type === 'image'
    ? i.image.dataUrl
    : i.type === 'video'
      ? i.video.url
      : i.type === 'audio'
        ? i.audio.url
        : '';
}

function chipFor(l: LabelledInput, onPreview: (url: string) => void): HTMLElement {
  const chip = document.createElement('span');
  chip.contentEditable = 'false';
  chip.dataset.chipNode = l.input.nodeId;
  chip.className = 'composer-chip';
  const url = previewOf(l);
  if (l.input.type === 'image' && url) {
    chip.classList.add('composer-chip-image');
    chip.title = `${l.label} · ${l.input.title}`;
    const img = document.createElement('img');
    img.src = url;
    img.alt = l.label;
    img.draggable = false;
    img.addEventListener('click', () => onPreview(url));
    chip.append(img);
  } else {
    const full = l.text || l.input.title || l.label;
    chip.textContent = full;
    chip.title = full;
  }
  return chip;
}

function build(root: HTMLElement, value: string, byId: Map<string, LabelledInput>, onPreview: (u: string) => void) {
  const parts: Node[] = [];
  for (const p of splitValue(value)) {
    if ('text' in p) {
      p.text.split('\n').forEach((line, i) => {
        if (i > 0) parts.push(document.createElement('br'));
        if (line) parts.push(document.createTextNode(line));
      });
    } else {
      const l = byId.get(p.nodeId);
      if (l) parts.push(chipFor(l, onPreview));
    }
  }
  // a caret after a last chip needs a text node to stand in
  if (!parts.length || isChip(parts[parts.length - 1])) parts.push(document.createTextNode(FILLER));
  root.replaceChildren(...parts);
}

// A key that puts text in the area (and so fires an input), not one that only moves the caret.
const typesText = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

function textBeforeCaret(root: HTMLElement): string | null {
  const head = contentBeforeCaret(root);
  return head ? serialiseArea(head) : null;
}

function Placeholder({ blank }: { blank: BlankFlag }) {
  return useBlank(blank) ? (
    <div className="composer-placeholder" aria-hidden>
      {PLACEHOLDER}
    </div>
  ) : null;
}

function OptimiseLabel({ blank }: { blank: BlankFlag }) {
  return <span>{useBlank(blank) ? INSPIRE : OPTIMISE}</span>;
}

export interface PromptComposerProps {
  nodeId: string;
  value: string;
  inputs: readonly InputItem[];
  onChange: (text: string) => void;
  onClose: () => void;
  execution?: ComposerExecution;
}

export function PromptComposer({ nodeId, value, inputs, onChange, onClose, execution }: PromptComposerProps) {
  const { message } = AntApp.useApp();
  const area = useRef<HTMLDivElement | null>(null);
  const composing = useRef(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [hasBackup, setHasBackup] = useState(() => backupOf(nodeId) !== undefined);
  const abort = useRef<AbortController | null>(null);
  const labelled = useMemo(() => labelInputs(inputs), [inputs]);
  const byId = useMemo(() => new Map(labelled.map((l) => [l.input.nodeId, l])), [labelled]);
  // the menu works on mention references; one per input, keyed by node id
  const references = useMemo<MentionReference[]>(
    () =>
      labelled.map((l) => ({
        id: l.input.nodeId,
        nodeId: l.input.nodeId,
        kind: l.input.type,
        label: l.label,
        title: l.input.title,
        previewUrl: previewOf(l),
        text: l.text || undefined,
        active: true,
      })),
    [labelled],
  );
  const menuApi = useMentionMenu(references);
  // what is typed reaches the document once typing rests; a key renders nothing of the composer,
  // the pieces that show whether the prompt is blank follow it on their own
  const edit = useDeferredEdit(onChange);
  const [blank] = useState(() => new BlankFlag(value.trim() === ''));
  const [query, setQuery] = useState('');
  const entries = useMemo(() => {
    const ids = new Set(matchInputs(labelled, query).map((l) => l.input.nodeId));
    return references.filter((r) => ids.has(r.nodeId));
  }, [labelled, references, query]);

  // While the area is not being typed in, its content follows the value.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || document.activeElement === el) return;
    build(el, value, byId, setPreview);
    blank.set(value.trim() === '');
  }, [value, byId, blank]);

  const report = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const text = serialiseArea(el);
    blank.set(text.trim() === '');
    edit.change(text);
  }, [edit, blank]);

  // the run starts from what the field holds, written to the node first
  const onGenerate = execution?.onGenerate;
  const generate = useCallback(() => {
    const typed = edit.pending();
    edit.flush();
    onGenerate?.(typed ?? undefined);
  }, [edit, onGenerate]);

  const look = () => {
    const el = area.current;
    if (!el) return;
    // without an "@" there is nothing to offer: a key copies nothing then
    if (!menuApi.menu && !el.textContent?.includes('@')) return;
    const before = textBeforeCaret(el);
    const q = before === null || !inputs.length ? null : completionQuery(before);
    if (q === null) return menuApi.close();
    setQuery(q);
    menuApi.open({
      trigger: { query: q, start: 0 },
      position: menuPosition(caretBox(el), MENU_MAX_HEIGHT, windowBounds()),
    });
  };

  const pick = (r: MentionReference) => {
    const el = area.current;
    const l = byId.get(r.nodeId);
    if (!el || !l) return;
    const sel = window.getSelection();
    const chip = chipFor(l, setPreview);
    const space = document.createTextNode(' ');
    let range: Range;
    if (sel?.rangeCount && el.contains(sel.getRangeAt(0).endContainer)) {
      range = sel.getRangeAt(0);
      // the "@" and the query before the caret make way for the chip
      const q = completionQuery(textBeforeCaret(el) ?? '');
      if (q !== null && range.endContainer.nodeType === Node.TEXT_NODE) {
        const start = Math.max(0, range.endOffset - q.length - 1);
        range.setStart(range.endContainer, start);
        range.deleteContents();
      }
    } else {
      range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
    }
    range.insertNode(space);
    range.insertNode(chip);
    const after = document.createRange();
    after.setStartAfter(space);
    after.collapse(true);
    sel?.removeAllRanges();
    sel?.addRange(after);
    menuApi.close();
    report();
  };

  const keyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // the canvas's shortcuts stay out of typing
    e.stopPropagation();
    const busy = composing.current || e.nativeEvent.isComposing;
    if (menuApi.menu && entries.length && !busy) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        menuApi.setHighlighted((h) => (h + step + entries.length) % entries.length);
        return;
      }
      if (e.key === 'Enter') {
        e.preventDefault();
        const r = entries[Math.min(menuApi.highlighted, entries.length - 1)];
        if (r) pick(r);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        menuApi.close();
        return;
      }
    }
    if (!busy && (e.key === 'Backspace' || e.key === 'Delete')) {
      const el = area.current;
      const chip = el ? chipBesideCaret(el, e.key === 'Backspace', isChip) : null;
      if (chip) {
        e.preventDefault();
        chip.remove();
        requestAnimationFrame(report);
        return;
      }
    }
    // a key that types is looked at by the input it makes; one that moves the caret, once it has
    if (!typesText(e)) requestAnimationFrame(look);
  };

  const insertPlain = (text: string) => {
    const el = area.current;
    const sel = window.getSelection();
    if (!el || !text) return;
    let range: Range;
    if (sel?.rangeCount && el.contains(sel.getRangeAt(0).startContainer)) range = sel.getRangeAt(0);
    else {
      range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
    }
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    const after = document.createRange();
    after.setStartAfter(node);
    after.collapse(true);
    sel?.removeAllRanges();
    sel?.addRange(after);
    report();
  };

  // Closing aborts a running optimisation.
  useEffect(() => () => abort.current?.abort(), []);

  const optimise = async () => {
    if (running) {
      abort.current?.abort();
      return;
    }
    const typed = edit.pending();
    edit.flush();
    const controller = new AbortController();
    abort.current = controller;
    const generationMode = execution?.mode;
    const mode: OptimiseMode = generationMode ?? 'generic';
    setRunning(true);
    setHasBackup(false);
    try {
      await optimisePrompt({
        nodeId,
        value: typed ?? value,
        inputs,
        mode,
        textModel: useAiConfigStore.getState().config.textModel ?? '',
        onText: onChange,
        signal: controller.signal,
        notify: {
          info: (t) => void message.info(t),
          warning: (t) => void message.warning(t),
          error: (t) => void message.error(t),
        },
      });
    } finally {
      if (abort.current === controller) abort.current = null;
      setRunning(false);
      setHasBackup(backupOf(nodeId) !== undefined);
    }
  };

  const restore = () => {
    const b = backupOf(nodeId);
    if (b === undefined) return;
    clearBackup(nodeId);
    setHasBackup(false);
    edit.flush();
    onChange(b);
  };

  return (
    <div className="prompt-composer" data-prompt-composer={nodeId} data-canvas-no-zoom="">
      <div className="composer-head">
        <strong>{COMPOSER_TITLE}</strong>
        <span className="composer-sub">{SUBTITLE}</span>
        <Button size="small" type="text" onClick={onClose} aria-label="关闭">
          ×
        </Button>
      </div>
      <div className="composer-area-wrap">
        <Placeholder blank={blank} />
        <div
          ref={area}
          className="composer-area"
          contentEditable
          suppressContentEditableWarning
          role="textbox"
          aria-multiline
          aria-label={COMPOSER_TITLE}
          aria-placeholder={PLACEHOLDER}
          onInput={() => {
            if (composing.current) return;
            report();
            look();
          }}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => {
            composing.current = false;
            report();
            look();
          }}
          onKeyDown={keyDown}
          onPaste={(e: ClipboardEvent<HTMLDivElement>) => {
            e.preventDefault();
            insertPlain(e.clipboardData.getData('text/plain'));
          }}
          onDrop={(e: DragEvent<HTMLDivElement>) => {
            e.preventDefault();
            insertPlain(e.dataTransfer.getData('text/plain'));
          }}
          onBlur={() => {
            menuApi.closeSoon();
            // what was typed is now the value the area is rebuilt from
            report();
            edit.flush();
          }}
        />
      </div>
      <div className="composer-actions">
        {hasBackup && !running ? (
          <Tooltip title={RESTORE_TIP}>
            <Button size="small" onClick={restore} autoInsertSpace={false}>
              {RESTORE}
            </Button>
          </Tooltip>
        ) : null}
        <Button size="small" type="primary" onClick={() => void optimise()} autoInsertSpace={false}>
          {running ? STOP : <OptimiseLabel blank={blank} />}
        </Button>
      </div>
      {execution ? (
        <ExecutionStrip execution={execution} blank={blank} inputCount={inputs.length} onGenerate={generate} />
      ) : null}
      <OpenMentionMenu
        api={menuApi}
        entries={entries}
        highlighted={Math.min(menuApi.highlighted, entries.length - 1)}
        onPick={pick}
      />
      <ImagePreview src={preview} onClose={() => setPreview(null)} />
    </div>
  );
}

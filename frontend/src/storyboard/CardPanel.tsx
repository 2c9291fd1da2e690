// The editing panel of a storyboard card: a shot's fields, its assembled prompt and its
// generation, or a character's, scene's or prop's name, description and image.
import { useState } from 'react';
import { NodeType, type CanvasNode, type NodeMetadata } from '../canvas/types';
import type { Limits } from '../generation/video_options';
import { mediaUrl } from '../canvas/nodes/read';
import { isShotVideo } from './director';
import { durationNotice, durationRule, normaliseDuration } from './shot_prompt';
import * as T from './texts';

export interface PanelImage {
  id: string;
  url: string;
  title: string;
  storageKey?: string;
  mimeType?: string;
}

export interface LinkSummary {
  characters: number;
  scenes: number;
  props: number;
  images: number;
}

export interface CardPanelProps {
  node: CanvasNode;
  onChange: (nodeId: string, patch: NodeMetadata) => void;
  onClose: () => void;
  images: PanelImage[];
  connectedImages?: PanelImage[];
  onPickImage: (image: PanelImage | null) => void;
  isRunning: boolean;
  onGenerate: (nodeId: string) => void;
  onStop: (nodeId: string) => void;
  linkSummary?: LinkSummary;
  assembledPrompt?: string;
  onExtractSubtitle?: (nodeId: string) => void;
  limits?: Limits;
}

const CARD_TYPES = new Set<string>([NodeType.Shot, NodeType.Character, NodeType.Scene, NodeType.Prop]);

// Which nodes this panel serves, for the editor's panel routing.
export function isCardType(type: string): boolean {
  return CARD_TYPES.has(type);
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function CardPanel(props: CardPanelProps) {
  const { node } = props;
  const accent = T.ACCENTS[node.type as keyof typeof T.ACCENTS] ?? T.ACCENTS.shot;
  const title =
    node.type === NodeType.Shot
      ? T.shotPanelTitle(typeof node.metadata?.shotNumber === 'number' ? node.metadata.shotNumber : 1)
      : T.PANEL_TITLES[node.type as keyof typeof T.PANEL_TITLES];
  return (
    <div className="card-panel" data-card-panel={node.id} style={{ borderColor: accent }}>
      <div className="card-panel-head" style={{ color: accent }}>
        <span>{title}</span>
        <button type="button" className="card-panel-close" aria-label="关闭" onClick={props.onClose}>
          ×
        </button>
      </div>
      {node.type === NodeType.Shot ? <ShotFields {...props} /> : <AssetFields {...props} />}
    </div>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="card-panel-field">
      <span className="card-panel-label">{label}</span>
      {children}
    </label>
  );
}

function Choice(p: { label: string; options: string[]; value: string; onPick(v: string): void }) {
  return (
    <div className="card-panel-field" role="group" aria-label={p.label}>
      <span className="card-panel-label">{p.label}</span>
      <div className="card-panel-choices">
        {p.options.map((o) => (
          <button
            key={o}
            type="button"
            aria-pressed={o === p.value}
            className={o === p.value ? 'card-panel-choice on' : 'card-panel-choice'}
            onClick={() => p.onPick(o)}
          >
            {o}
          </button>
        ))}
      </div>
    </div>
  );
}

function ShotFields(p: CardPanelProps) {
  const m = p.node.metadata ?? {};
  const set = (patch: NodeMetadata) => p.onChange(p.node.id, patch);
  const rule = durationRule(p.limits);
  const [typed, setTyped] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | undefined>(undefined);
  const link = p.linkSummary ?? { characters: 0, scenes: 0, props: 0, images: 0 };
  const counts = [link.characters, link.scenes, link.props, link.images];
  const leaveDuration = () => {
    if (typed === null) return;
    setTyped(null);
    if (!typed.trim()) return;
    setNotice(durationNotice(typed, p.limits));
    set({ shotDuration: normaliseDuration(typed, p.limits) });
  };
  return (
    <>
      {isShotVideo(p.node) ? (
        <Field label={T.SHOT_VIDEO}>
          <video className="card-panel-video" src={mediaUrl(m.content)} controls playsInline />
        </Field>
      ) : null}
      <Choice
        label={T.TYPE_LABEL}
        options={T.SHOT_TYPES}
        value={str(m.shotType) || '中景'}
        onPick={(v) => set({ shotType: v })}
      />
      <Choice
        label={T.SCENE_LABEL}
        options={T.SHOT_SCENES}
        value={str(m.shotScene) || '内景'}
        onPick={(v) => set({ shotScene: v })}
      />
      {rule.list.length ? (
        <Choice
          label={T.DURATION_BUTTONS_LABEL}
          options={rule.list.map((d) => `${d}s`)}
          value={`${normaliseDuration(m.shotDuration, p.limits)}s`}
          onPick={(v) => set({ shotDuration: parseInt(v, 10) })}
        />
      ) : (
        <Field label={T.durationLabel(rule.min, rule.max)}>
          <input
            type="number"
            value={typed ?? (typeof m.shotDuration === 'number' ? String(m.shotDuration) : '')}
            placeholder={String(normaliseDuration(undefined, p.limits))}
            onChange={(e) => setTyped(e.target.value)}
            onBlur={leaveDuration}
          />
        </Field>
      )}
      {notice ? <div className="card-panel-notice">{notice}</div> : null}
      <Field label={T.DIALOGUE_LABEL}>
        <textarea
          value={str(m.shotDialogue)}
          placeholder={T.DIALOGUE_PLACEHOLDER}
          onChange={(e) => set({ shotDialogue: e.target.value })}
        />
      </Field>
      <Field label={T.SUBTITLE_LABEL}>
        <div className="card-panel-row">
          <textarea
            value={str(m.shotSubtitle)}
            placeholder={T.SUBTITLE_PLACEHOLDER}
            onChange={(e) => set({ shotSubtitle: e.target.value })}
          />
          <button type="button" title={T.EXTRACT_TIP} onClick={() => p.onExtractSubtitle?.(p.node.id)}>
            {T.EXTRACT}
          </button>
        </div>
      </Field>
      <div className="card-panel-chips">
        {T.linkChips(link.characters, link.scenes, link.props, link.images).map((t, i) => (
          <span key={t} className={counts[i] > 0 ? 'card-panel-chip on' : 'card-panel-chip'}>
            {t}
          </span>
        ))}
      </div>
      <Field label={T.ASSEMBLED_LABEL}>
        <pre className="card-panel-prompt" data-assembled-prompt="">
          {p.assembledPrompt ?? ''}
        </pre>
      </Field>
      <button
        type="button"
        className="card-panel-generate"
        onClick={() => (p.isRunning ? p.onStop(p.node.id) : p.onGenerate(p.node.id))}
      >
        {p.isRunning ? T.STOP_SHOT : T.GENERATE_SHOT}
      </button>
    </>
  );
}

const FIELDS = {
  character: { name: 'characterName', desc: 'characterDesc', descLabel: T.CHARACTER_DESC_LABEL },
  scene: { name: 'sceneName', desc: 'sceneDesc', descLabel: T.SCENE_DESC_LABEL },
  prop: { name: 'propName', desc: 'propDesc', descLabel: T.PROP_DESC_LABEL },
} as const;

function AssetFields(p: CardPanelProps) {
  const kind = p.node.type as keyof typeof FIELDS;
  const f = FIELDS[kind];
  const m = p.node.metadata ?? {};
  const set = (patch: NodeMetadata) => p.onChange(p.node.id, patch);
  if (!f) return null;
  const current = mediaUrl(m.content);
  return (
    <>
      <Field label={T.NAME_LABEL}>
        <input
          value={str(m[f.name])}
          placeholder={kind === 'character' ? T.CHARACTER_NAME_PLACEHOLDER : undefined}
          onChange={(e) => set({ [f.name]: e.target.value })}
        />
      </Field>
      {kind === 'character' ? (
        <Field label={T.AGE_LABEL}>
          <input
            value={str(m.characterAge)}
            placeholder={T.AGE_PLACEHOLDER}
            onChange={(e) => set({ characterAge: e.target.value })}
          />
        </Field>
      ) : null}
      <div className="card-panel-field">
        <span className="card-panel-label">{T.IMAGE_LABELS[kind]}</span>
        {current ? (
          <div className="card-panel-row">
            <img className="card-panel-thumb" src={current} alt="" />
            <span>{T.CHANGE_IMAGE}</span>
            <button type="button" onClick={() => p.onPickImage(null)}>
              {T.CLEAR}
            </button>
          </div>
        ) : null}
        {p.images.length ? (
          <div className="card-panel-choices">
            {p.images.map((img) => (
              <button key={img.id} type="button" title={img.title} onClick={() => p.onPickImage(img)}>
                <img className="card-panel-thumb" src={img.url} alt={img.title} />
              </button>
            ))}
          </div>
        ) : (
          <div className="card-panel-notice">{T.NO_CANVAS_IMAGES}</div>
        )}
        <div className="card-panel-notice">{T.LINK_IMAGE_NOTE}</div>
      </div>
      <Field label={f.descLabel}>
        <textarea value={str(m[f.desc])} onChange={(e) => set({ [f.desc]: e.target.value })} />
      </Field>
    </>
  );
}

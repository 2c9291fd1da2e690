// The editing panel of a storyboard card: a shot's fields, its assembled prompt and its
// generation, or a character's, scene's or prop's name, description and image.
import { useEffect, useState } from 'react';
import { NodeType, type CanvasNode, type NodeMetadata } from '../canvas/types';
import type { Limits } from '../generation/video_options';
import { mediaUrl } from '../canvas/nodes/read';
import { ModelPicker } from '../generation/ModelPicker';
import { modelLimits, resolveModelForCapability, type AiConfig } from '../generation/model_config';
import { NegativePromptSetting, SeedSetting, toParamPatch } from '../generation/settings';
import { isShotVideo } from './director';
import { durationNotice, durationRule, normaliseDuration } from './shot_prompt';
import {
  normaliseRatio,
  normaliseResolution,
  normaliseScene,
  RATIO_LABELS,
  ratioOptions,
  readRatio,
  resolutionOptions,
  resolutionText,
  SCENE_LABELS,
  sceneOptions,
  shotCapabilities,
} from './shot_params';
import * as T from './texts';
import { text as str } from '../util/read';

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
  config?: AiConfig;
}

const CARD_TYPES = new Set<string>([NodeType.Shot, NodeType.Character, NodeType.Scene, NodeType.Prop]);

// Which nodes this panel serves, for the editor's panel routing.
export function isCardType(type: string): boolean {
  return CARD_TYPES.has(type);
}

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

function Choice(p: {
  label: string;
  options: string[];
  value: string;
  onPick(v: string): void;
  labelOf?: (v: string) => string;
}) {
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
            {p.labelOf ? p.labelOf(o) : o}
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
      <ShotVideoFields {...p} />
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

const given = (v: unknown) => v !== undefined && v !== null && v !== '';

// The model, picture and sound settings of a shot, as far as its model offers them.
function ShotVideoFields(p: CardPanelProps) {
  const m = p.node.metadata ?? {};
  const { onChange, node, limits, config } = p;
  const set = (patch: NodeMetadata) => onChange(node.id, patch);
  const can = shotCapabilities(limits);
  const cfg = (config ?? {}) as unknown as Record<string, unknown>;
  const model = str(m.model) || (config ? resolveModelForCapability(config, undefined, 'video') : '');
  // A stored choice the model does not offer becomes what the model would take instead.
  useEffect(() => {
    const patch: NodeMetadata = {};
    if (shotCapabilities(limits).size && given(m.size) && !ratioOptions(limits).includes(readRatio(m.size)))
      patch.size = normaliseRatio(m.size, limits);
    if (given(m.vquality) && normaliseResolution(m.vquality, limits) !== str(m.vquality))
      patch.vquality = normaliseResolution(m.vquality, limits);
    if (given(m.vscene) && normaliseScene(m.vscene, limits) !== m.vscene)
      patch.vscene = normaliseScene(m.vscene, limits);
    if (Object.keys(patch).length) onChange(node.id, patch);
  }, [m.size, m.vquality, m.vscene, limits, node.id, onChange]);
  const pickModel = (next: string) => {
    const l = config ? modelLimits(config, next) : undefined;
    const patch: NodeMetadata = { model: next, vquality: normaliseResolution(m.vquality ?? cfg.vquality, l) };
    if (given(m.size)) patch.size = normaliseRatio(m.size, l);
    if (given(m.shotDuration)) patch.shotDuration = normaliseDuration(m.shotDuration, l);
    if (given(m.vscene)) patch.vscene = normaliseScene(m.vscene, l);
    set(patch);
  };
  const seedView = {
    seed: given(m.seed) ? m.seed : cfg.seed,
    seedLocked: m.seedLocked ?? cfg.seedLocked,
    negativePrompt: str(m.negativePrompt) || str(cfg.negativePrompt),
  } as Parameters<typeof SeedSetting>[0]['config'];
  const onSetting = (field: string, value: string) => set(toParamPatch('video', field, value));
  const connected = p.connectedImages ?? [];
  const others = p.images.filter((i) => !connected.some((c) => c.id === i.id));
  return (
    <>
      {config ? (
        <div className="card-panel-field">
          <span className="card-panel-label">{T.MODEL_LABEL}</span>
          <ModelPicker config={config} value={model} onChange={pickModel} capability="video" fullWidth />
        </div>
      ) : null}
      {can.size ? (
        <Choice
          label={T.RATIO_LABEL}
          options={ratioOptions(limits)}
          value={normaliseRatio(m.size, limits)}
          labelOf={(r) => RATIO_LABELS[r] ?? r}
          onPick={(v) => set({ size: v })}
        />
      ) : null}
      <Choice
        label={T.RESOLUTION_LABEL}
        options={resolutionOptions(limits)}
        value={normaliseResolution(given(m.vquality) ? m.vquality : cfg.vquality, limits)}
        labelOf={resolutionText}
        onPick={(v) => set({ vquality: v })}
      />
      {can.scene ? (
        <Choice
          label={T.VIDEO_SCENE_LABEL}
          options={sceneOptions(limits)}
          value={normaliseScene(m.vscene, limits)}
          labelOf={(v) => SCENE_LABELS[v] ?? v}
          onPick={(v) => set({ vscene: v })}
        />
      ) : null}
      {can.firstFrame ? (
        <FramePicker
          label={T.FIRST_FRAME_LABEL}
          url={str(m.shotFirstFrame)}
          connected={connected}
          others={others}
          onPick={(img) => set({ shotFirstFrame: img?.url, shotFirstFrameKey: img?.storageKey })}
        />
      ) : null}
      {can.lastFrame ? (
        <FramePicker
          label={T.END_FRAME_LABEL}
          url={str(m.shotEndFrame)}
          connected={connected}
          others={others}
          onPick={(img) => set({ shotEndFrame: img?.url, shotEndFrameKey: img?.storageKey })}
        />
      ) : null}
      {can.firstFrame ? (
        <div className="card-panel-notice">{can.lastFrame ? T.FRAMES_HINT_BOTH : T.FRAMES_HINT_FIRST}</div>
      ) : null}
      {can.sound ? (
        <Choice
          label={T.SOUND_LABEL}
          options={['true', 'false']}
          value={str(given(m.generateAudio) ? m.generateAudio : cfg.videoGenerateAudio) === 'false' ? 'false' : 'true'}
          labelOf={(v) => (v === 'false' ? T.SOUND_OFF : T.SOUND_ON)}
          onPick={(v) => set({ generateAudio: v })}
        />
      ) : null}
      {can.seed ? <SeedSetting config={seedView} onChange={onSetting} /> : null}
      {can.negativePrompt ? <NegativePromptSetting config={seedView} onChange={onSetting} /> : null}
    </>
  );
}

function Thumbs(p: { images: PanelImage[]; onPick: (img: PanelImage) => void }) {
  return (
    <div className="card-panel-choices">
      {p.images.map((img) => (
        <button key={img.id} type="button" title={img.title} onClick={() => p.onPick(img)}>
          <img className="card-panel-thumb" src={img.url} alt={img.title} />
        </button>
      ))}
    </div>
  );
}

function FramePicker(p: {
  label: string;
  url: string;
  connected: PanelImage[];
  others: PanelImage[];
  onPick: (img: PanelImage | null) => void;
}) {
  return (
    <div className="card-panel-field" role="group" aria-label={p.label}>
      <span className="card-panel-label">{p.label}</span>
      {p.url ? (
        <div className="card-panel-row">
          <img className="card-panel-thumb" src={p.url} alt={p.label} />
          <button type="button" aria-label={`${T.CLEAR}${p.label}`} onClick={() => p.onPick(null)}>
            ×
          </button>
        </div>
      ) : null}
      {p.connected.length ? (
        <>
          <span className="card-panel-notice">{T.CONNECTED_IMAGES}</span>
          <Thumbs images={p.connected} onPick={p.onPick} />
        </>
      ) : null}
      {p.others.length ? (
        <>
          <span className="card-panel-notice">{T.OTHER_IMAGES}</span>
          <Thumbs images={p.others} onPick={p.onPick} />
        </>
      ) : null}
      {p.connected.length || p.others.length ? null : <span className="card-panel-notice">{T.NO_CANVAS_IMAGES}</span>}
    </div>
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
      <RefGroup {...p} kind={kind} />
      <Field label={f.descLabel}>
        <textarea value={str(m[f.desc])} onChange={(e) => set({ [f.desc]: e.target.value })} />
      </Field>
    </>
  );
}

// Extra reference images of a card, by storage key where the image has one.
function RefGroup(p: CardPanelProps & { kind: keyof typeof FIELDS }) {
  const m = p.node.metadata ?? {};
  const keys = Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]).filter((k): k is string => !!str(k)) : [];
  const store = (next: string[]) => p.onChange(p.node.id, { refImageKeys: next.length ? next : undefined });
  const thumb = (key: string) =>
    /^(https?:|data:|blob:)/.test(key) ? key : (p.images.find((i) => i.storageKey === key)?.url ?? mediaUrl(key));
  const refOf = (img: PanelImage) => img.storageKey || img.url;
  return (
    <div className="card-panel-field" role="group" aria-label={T.REF_GROUP_LABELS[p.kind]}>
      <span className="card-panel-label">{T.REF_GROUP_LABELS[p.kind]}</span>
      {keys.length ? (
        <div className="card-panel-choices" data-ref-group="">
          {keys.map((key) => (
            <span key={key} className="card-panel-row">
              <img className="card-panel-thumb" src={thumb(key)} alt="" />
              <button type="button" aria-label={T.REMOVE} onClick={() => store(keys.filter((k) => k !== key))}>
                ×
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <Thumbs
        images={p.images.filter((img) => !keys.includes(refOf(img)))}
        onPick={(img) => store([...keys, refOf(img)])}
      />
      <div className="card-panel-notice">{T.REF_GROUP_HINT}</div>
    </div>
  );
}

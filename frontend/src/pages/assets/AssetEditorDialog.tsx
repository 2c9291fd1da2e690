// Adding a text or image asset, or editing one: a form on the left, a preview on the right.
import { App, Button, Form, Input, Modal, Radio, Select } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { formatBytes } from '../../storage/helpers';
import { blobToDataUrl, uploadImage, type PixelSize } from '../../storage/media';
import { useAssetStore, type Asset, type NewAsset } from '../../stores/asset_store';
import { currentProjectId } from '../../stores/projects_store';
import {
  CANCEL,
  CONTENT_PLACEHOLDER,
  CONTENT_REQUIRED,
  COVER_PLACEHOLDER,
  COVER_UPLOAD,
  DEFAULT_SOURCE,
  EDITOR_EDIT,
  EDITOR_NEW,
  FIELD_CONTENT,
  FIELD_COVER,
  FIELD_IMAGE,
  FIELD_KIND,
  FIELD_NOTE,
  FIELD_SOURCE,
  FIELD_TAGS,
  FIELD_TITLE,
  IMAGE_REQUIRED,
  IMAGE_UPLOAD_FAILED,
  KIND_IMAGE,
  KIND_TEXT,
  NOTE_PLACEHOLDER,
  NO_COVER,
  NO_IMAGE,
  PICK_IMAGE,
  SAVE,
  SAVED,
  SAVE_FAILED,
  SOURCE_PLACEHOLDER,
  TAGS_PLACEHOLDER,
  TITLE_PLACEHOLDER,
  TITLE_REQUIRED,
  UNTAGGED,
  UNTITLED,
  UPDATED,
} from './asset_texts';
import { assetNote } from './asset_rules';
import { useMediaSize } from './media_sizes';
import { finiteOr, messageOr, text } from '../../util/read';

export interface ChosenImage {
  dataUrl: string;
  storageKey: string;
  width: number;
  height: number;
  bytes: number;
  mimeType: string;
}

interface EditorValues {
  kind: 'text' | 'image';
  title: string;
  coverUrl: string;
  tags: string[];
  source: string;
  note: string;
  content: string;
}

export function startValues(asset: Asset | null, content: string): EditorValues {
  if (!asset) return { kind: 'text', title: '', coverUrl: '', tags: [], source: DEFAULT_SOURCE, note: '', content: '' };
  return {
    kind: asset.kind === 'image' ? 'image' : 'text',
    title: asset.title,
    coverUrl: asset.coverUrl,
    tags: asset.tags,
    source: asset.source,
    note: assetNote(asset),
    content: asset.kind === 'text' ? content : '',
  };
}

// The asset's own picture, with its size as every view of the asset reads it.
function imageOf(asset: Asset | null, size: PixelSize | null): ChosenImage | null {
  if (asset?.kind !== 'image') return null;
  const d = asset.data;
  return {
    dataUrl: text(d.dataUrl),
    storageKey: text(d.storageKey),
    width: size?.width ?? finiteOr(d.width, 0),
    height: size?.height ?? finiteOr(d.height, 0),
    bytes: finiteOr(d.bytes, 0),
    mimeType: text(d.mimeType),
  };
}

// What the store is given for the form's values; an image needs its chosen file.
export function assetValue(
  v: EditorValues,
  image: ChosenImage | null,
  editing: Asset | null,
): { ok: true; value: Record<string, unknown> } | { ok: false; error: string } {
  const cover = v.coverUrl.trim();
  const base: Record<string, unknown> = {
    title: v.title.trim(),
    coverUrl: cover || (v.kind === 'image' && image ? image.dataUrl : ''),
    tags: v.tags,
    source: v.source.trim(),
    note: v.note.trim(),
    metadata: (editing as { metadata?: unknown } | null)?.metadata ?? { source: 'manual' },
  };
  if (v.kind === 'text') return { ok: true, value: { ...base, kind: 'text', data: { content: v.content.trim() } } };
  if (!image) return { ok: false, error: IMAGE_REQUIRED };
  return { ok: true, value: { ...base, kind: 'image', data: { ...image } } };
}

export interface AssetEditorDialogProps {
  open: boolean;
  asset: Asset | null; // null: a new asset
  content: string; // the text of the asset being edited
  onClose: () => void;
}

export function AssetEditorDialog({ open, asset, content, onClose }: AssetEditorDialogProps) {
  const { message } = App.useApp();
  const [form] = Form.useForm<EditorValues>();
  // a picture chosen in the dialog; until then the asset's own
  const [chosen, setChosen] = useState<ChosenImage | null>(null);
  const ownSize = useMediaSize(asset);
  const own = useMemo(() => imageOf(asset, ownSize), [asset, ownSize]);
  const image = chosen ?? own;
  const [busy, setBusy] = useState(false);
  const [picking, setPicking] = useState(false);
  const imagePicker = useRef<HTMLInputElement>(null);
  const coverPicker = useRef<HTMLInputElement>(null);
  const values = Form.useWatch([], form) as Partial<EditorValues> | undefined;

  useEffect(() => {
    if (!open) return;
    form.setFieldsValue(startValues(asset, content));
    setChosen(null);
  }, [open, asset, content, form]);

  const pickImage = async (file: File | undefined) => {
    if (!file || !file.type.startsWith('image/')) return;
    setPicking(true);
    try {
      const rec = await uploadImage(file, { projectId: currentProjectId() });
      setChosen({
        dataUrl: rec.url,
        storageKey: rec.storageKey,
        width: rec.width,
        height: rec.height,
        bytes: rec.bytes,
        mimeType: rec.mimeType,
      });
      if (!text(form.getFieldValue('coverUrl')).trim()) form.setFieldValue('coverUrl', rec.url);
      if (!text(form.getFieldValue('title')).trim()) form.setFieldValue('title', file.name);
    } catch (err) {
      void message.error(messageOr(err, IMAGE_UPLOAD_FAILED));
    } finally {
      setPicking(false);
    }
  };

  const pickCover = async (file: File | undefined) => {
    if (!file) return;
    form.setFieldValue('coverUrl', await blobToDataUrl(file));
  };

  const save = async () => {
    let v: EditorValues;
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    const built = assetValue(v, image, asset);
    if (!built.ok) {
      void message.error(built.error);
      return;
    }
    setBusy(true);
    try {
      const store = useAssetStore.getState();
      if (asset) await store.updateAsset(asset.id, built.value);
      else await store.addAsset(built.value as NewAsset);
      void message.success(asset ? UPDATED : SAVED);
      onClose();
    } catch (err) {
      void message.error(messageOr(err, SAVE_FAILED));
    } finally {
      setBusy(false);
    }
  };

  const kind = values?.kind ?? 'text';
  const cover = text(values?.coverUrl).trim() || (kind === 'image' ? (image?.dataUrl ?? '') : '');
  const previewText = kind === 'text' ? text(values?.content) : '';
  const tags = values?.tags ?? [];

  return (
    <Modal
      open={open}
      title={asset ? EDITOR_EDIT : EDITOR_NEW}
      width={980}
      okText={SAVE}
      cancelText={CANCEL}
      confirmLoading={busy}
      onOk={() => void save()}
      onCancel={onClose}
      forceRender
    >
      <div className="asset-editor">
        <Form<EditorValues> form={form} layout="vertical" className="asset-editor-form">
          <Form.Item label={FIELD_KIND} name="kind">
            <Radio.Group
              disabled={!!asset}
              options={[
                { value: 'text', label: KIND_TEXT },
                { value: 'image', label: KIND_IMAGE },
              ]}
            />
          </Form.Item>
          <Form.Item
            label={FIELD_TITLE}
            name="title"
            rules={[{ required: true, whitespace: true, message: TITLE_REQUIRED }]}
          >
            <Input placeholder={TITLE_PLACEHOLDER} />
          </Form.Item>
          <Form.Item label={FIELD_COVER}>
            <div className="asset-editor-cover">
              <Form.Item name="coverUrl" noStyle>
                <Input placeholder={COVER_PLACEHOLDER} />
              </Form.Item>
              <Button onClick={() => coverPicker.current?.click()}>{COVER_UPLOAD}</Button>
              <input
                ref={coverPicker}
                type="file"
                accept="image/*"
                hidden
                onChange={(e) => {
                  const f = e.target.files?.[0];
                  e.target.value = '';
                  void pickCover(f);
                }}
              />
            </div>
          </Form.Item>
          <Form.Item label={FIELD_TAGS} name="tags">
            <Select
              mode="tags"
              open={false}
              suffixIcon={null}
              tokenSeparators={[',', '，']}
              placeholder={TAGS_PLACEHOLDER}
            />
          </Form.Item>
          <Form.Item label={FIELD_SOURCE} name="source">
            <Input placeholder={SOURCE_PLACEHOLDER} />
          </Form.Item>
          <Form.Item label={FIELD_NOTE} name="note">
            <Input placeholder={NOTE_PLACEHOLDER} />
          </Form.Item>
          {kind === 'text' ? (
            <Form.Item
              label={FIELD_CONTENT}
              name="content"
              rules={[{ required: true, whitespace: true, message: CONTENT_REQUIRED }]}
            >
              <Input.TextArea rows={8} placeholder={CONTENT_PLACEHOLDER} />
            </Form.Item>
          ) : (
            <Form.Item label={FIELD_IMAGE}>
              <div className="asset-editor-image">
                <Button loading={picking} onClick={() => imagePicker.current?.click()}>
                  {PICK_IMAGE}
                </Button>
                <span>{image ? `${image.width}x${image.height} · ${formatBytes(image.bytes)}` : NO_IMAGE}</span>
                <input
                  ref={imagePicker}
                  type="file"
                  accept="image/*"
                  hidden
                  data-upload="asset-image"
                  onChange={(e) => {
                    const f = e.target.files?.[0];
                    e.target.value = '';
                    void pickImage(f);
                  }}
                />
              </div>
            </Form.Item>
          )}
        </Form>
        <div className="asset-card asset-editor-preview">
          <div className="asset-cover">
            {cover ? (
              <img src={cover} alt="" />
            ) : previewText ? (
              <div className="asset-cover-text">{previewText}</div>
            ) : (
              <div className="asset-cover-empty">{NO_COVER}</div>
            )}
          </div>
          <div className="asset-card-body">
            <strong>{text(values?.title).trim() || UNTITLED}</strong>
            <div className="asset-tags">{tags.length ? tags.join(' · ') : UNTAGGED}</div>
          </div>
        </div>
      </div>
    </Modal>
  );
}

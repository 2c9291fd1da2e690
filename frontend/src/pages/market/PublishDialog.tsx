// Publishing a canvas to the template market: the developer application first, then the form
// whose canvas is saved through the canvas library and packed by loomhall.
import { Alert, App, Button, Form, Input, Modal, Result, Select, Skeleton } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { api, rawFileUrl } from '../../api/client';
import { saveCanvasNow } from '../../stores/canvas_library';
import { useCanvasStore } from '../../stores/canvas_store';
import {
  NAMESPACE_RULE,
  coverCandidates,
  mineOf,
  publishFace,
  type CommunityItem,
  type Developer,
  type MarketMine,
} from './market_rules';
import {
  APPLIED,
  APPLY,
  APPLY_FAILED,
  APPLY_INTRO,
  APPLY_REVIEWING,
  APPLY_REVIEWING_TEXT,
  APP_VERSION,
  BIO_LABEL,
  BIO_PLACEHOLDER,
  CATEGORIES,
  CATEGORY_LABEL,
  COVER_HELP,
  COVER_LABEL,
  COVER_NONE,
  DESCRIPTION_HELP,
  DESCRIPTION_LABEL,
  DEVELOPER_DISABLED,
  DEVELOPER_DISABLED_TEXT,
  DEVELOPER_READ_FAILED,
  DISPLAY_NAME_LABEL,
  DISPLAY_NAME_PLACEHOLDER,
  DISPLAY_NAME_REQUIRED,
  MARKET_UNREACHABLE,
  NAMESPACE_BAD,
  NAMESPACE_HELP,
  NAMESPACE_LABEL,
  NAMESPACE_PLACEHOLDER,
  NAMESPACE_REQUIRED,
  NAME_LABEL,
  NAME_REQUIRED,
  NO_CANVAS,
  OK,
  PUBLISH,
  PUBLISHED,
  PUBLISHING,
  PUBLISH_FAILED,
  PUBLISH_NOTE,
  PUBLISH_TITLE,
  RETRY,
  TAGS_LABEL,
  TAGS_PLACEHOLDER,
  TARGET_LABEL,
  TARGET_NEW,
  applyRefusedIntro,
  published,
  targetUpdate,
} from './market_texts';
import './market.css';
import { isRecord, messageOr } from '../../util/read';

export interface PublishDialogProps {
  open: boolean;
  canvasId: string;
  onClose: () => void;
}

interface ApplyValues {
  namespace: string;
  display_name: string;
  bio?: string;
}

function ApplyForm({ developer, onApplied }: { developer: Developer | null; onApplied: () => void }) {
  const { message } = App.useApp();
  const [busy, setBusy] = useState(false);
  const submit = async (v: ApplyValues) => {
    setBusy(true);
    try {
      await api.marketApplyDeveloper({ namespace: v.namespace, display_name: v.display_name, bio: v.bio ?? '' });
      void message.success(APPLIED);
      onApplied();
    } catch (err) {
      void message.error(messageOr(err, APPLY_FAILED));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Form<ApplyValues>
      layout="vertical"
      initialValues={{ namespace: developer?.namespace ?? '', display_name: developer?.displayName ?? '' }}
      onFinish={(v) => void submit(v)}
    >
      <p>{developer ? applyRefusedIntro(developer.reason) : APPLY_INTRO}</p>
      <Form.Item
        label={NAMESPACE_LABEL}
        name="namespace"
        help={undefined}
        extra={NAMESPACE_HELP}
        rules={[
          { required: true, message: NAMESPACE_REQUIRED },
          { pattern: NAMESPACE_RULE, message: NAMESPACE_BAD },
        ]}
      >
        <Input placeholder={NAMESPACE_PLACEHOLDER} readOnly={!!developer} />
      </Form.Item>
      <Form.Item
        label={DISPLAY_NAME_LABEL}
        name="display_name"
        rules={[{ required: true, message: DISPLAY_NAME_REQUIRED }]}
      >
        <Input maxLength={40} placeholder={DISPLAY_NAME_PLACEHOLDER} />
      </Form.Item>
      <Form.Item label={BIO_LABEL} name="bio">
        <Input.TextArea maxLength={200} autoSize={{ minRows: 2, maxRows: 4 }} placeholder={BIO_PLACEHOLDER} />
      </Form.Item>
      <Button type="primary" htmlType="submit" loading={busy}>
        {APPLY}
      </Button>
    </Form>
  );
}

interface PublishValues {
  target: string;
  name: string;
  description?: string;
  category: string;
  tags?: string[];
  cover?: string;
}

// The body of the publish request for what the form holds.
export function publishBody(canvasId: string, v: PublishValues, items: CommunityItem[]): Record<string, unknown> {
  const body: Record<string, unknown> = {
    canvas_id: canvasId,
    name: v.name.trim(),
    category: v.category,
    tags: v.tags ?? [],
    canvas_version: APP_VERSION,
  };
  const item = items.find((i) => String(i.id) === v.target);
  if (item) body.item_id = item.id;
  const description = (v.description ?? '').trim();
  if (description) body.description = description;
  if (v.cover) body.cover_file_id = v.cover;
  return body;
}

function PublishForm({
  canvasId,
  mine,
  onDone,
}: {
  canvasId: string;
  mine: MarketMine;
  onDone: (name: string) => void;
}) {
  const { message } = App.useApp();
  const [form] = Form.useForm<PublishValues>();
  const doc = useCanvasStore((s) => s.projects.find((d) => d.id === canvasId));
  const [busy, setBusy] = useState(false);
  const covers = useMemo(() => (doc ? coverCandidates(doc, rawFileUrl) : []), [doc]);
  const chosenCover = Form.useWatch('cover', form);
  // The starting values are those of the canvas as it was when the form opened.
  const [initial] = useState(() => ({
    target: 'new',
    name: doc?.title ?? '',
    category: '其他',
    cover: covers[0]?.fileId,
  }));
  if (!doc) return <Alert type="warning" showIcon message={NO_CANVAS} />;

  const chooseTarget = (target: string) => {
    const item = mine.items.find((i) => String(i.id) === target);
    if (!item) return;
    form.setFieldsValue({
      name: item.name,
      description: item.description,
      category: item.category || '其他',
    });
  };

  const submit = async (v: PublishValues) => {
    setBusy(true);
    const hide = message.loading(PUBLISHING, 0);
    try {
      // loomhall packs what it holds: the canvas as shown here goes there first.
      const saved = await saveCanvasNow(canvasId);
      if (!saved.ok) throw new Error(saved.error || PUBLISH_FAILED);
      const reply: unknown = await api.marketPublishTemplate(publishBody(canvasId, v, mine.items));
      onDone(isRecord(reply) && typeof reply.name === 'string' ? reply.name : v.name.trim());
    } catch (err) {
      void message.error(messageOr(err, PUBLISH_FAILED));
    } finally {
      hide();
      setBusy(false);
    }
  };

  return (
    <Form<PublishValues> form={form} layout="vertical" initialValues={initial} onFinish={(v) => void submit(v)}>
      {mine.items.length ? (
        <Form.Item label={TARGET_LABEL} name="target">
          <Select
            onChange={chooseTarget}
            options={[
              { value: 'new', label: TARGET_NEW },
              ...mine.items.map((i) => ({ value: String(i.id), label: targetUpdate(i.name) })),
            ]}
          />
        </Form.Item>
      ) : null}
      <Form.Item label={NAME_LABEL} name="name" rules={[{ required: true, whitespace: true, message: NAME_REQUIRED }]}>
        <Input maxLength={40} />
      </Form.Item>
      <Form.Item label={DESCRIPTION_LABEL} name="description" extra={DESCRIPTION_HELP}>
        <Input.TextArea maxLength={300} autoSize={{ minRows: 2, maxRows: 5 }} />
      </Form.Item>
      <Form.Item label={CATEGORY_LABEL} name="category">
        <CategoryButtons />
      </Form.Item>
      <Form.Item label={TAGS_LABEL} name="tags">
        <Select
          mode="tags"
          maxCount={5}
          open={false}
          suffixIcon={null}
          placeholder={TAGS_PLACEHOLDER}
          tokenSeparators={[]}
        />
      </Form.Item>
      <Form.Item label={COVER_LABEL} extra={covers.length ? COVER_HELP : COVER_NONE}>
        {covers.length ? (
          <div className="market-cover-choices" role="radiogroup" aria-label={COVER_LABEL}>
            {covers.slice(0, 12).map((c) => (
              <button
                key={c.fileId}
                type="button"
                role="radio"
                aria-checked={chosenCover === c.fileId}
                aria-label={c.title}
                className={chosenCover === c.fileId ? 'market-cover-choice chosen' : 'market-cover-choice'}
                onClick={() => form.setFieldValue('cover', c.fileId)}
              >
                <img src={c.url} alt="" />
              </button>
            ))}
          </div>
        ) : null}
      </Form.Item>
      <Form.Item name="cover" hidden>
        <Input />
      </Form.Item>
      <p className="market-note">{PUBLISH_NOTE}</p>
      <Button type="primary" htmlType="submit" loading={busy}>
        {PUBLISH}
      </Button>
    </Form>
  );
}

function CategoryButtons({ value, onChange }: { value?: string; onChange?: (v: string) => void }) {
  return (
    <div className="market-chips" role="radiogroup" aria-label={CATEGORY_LABEL}>
      {CATEGORIES.map((c) => (
        <Button
          key={c}
          size="small"
          shape="round"
          role="radio"
          aria-checked={value === c}
          type={value === c ? 'primary' : 'default'}
          onClick={() => onChange?.(c)}
        >
          {c}
        </Button>
      ))}
    </div>
  );
}

function PublishContent({ canvasId, onClose }: { canvasId: string; onClose: () => void }) {
  const [mine, setMine] = useState<MarketMine | null>(null);
  const [error, setError] = useState('');
  const [seq, setSeq] = useState(0);
  const [done, setDone] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setMine(null);
    setError('');
    api.marketMe().then(
      (reply) => {
        if (live) setMine(mineOf(reply));
      },
      (err: unknown) => {
        if (live) setError(messageOr(err, DEVELOPER_READ_FAILED));
      },
    );
    return () => {
      live = false;
    };
  }, [seq]);

  const reload = () => setSeq((n) => n + 1);
  if (done !== null)
    return (
      <Result
        status="success"
        title={PUBLISHED}
        subTitle={published(done)}
        extra={
          <Button type="primary" onClick={onClose}>
            {OK}
          </Button>
        }
      />
    );
  if (error)
    return (
      <Alert
        type="warning"
        showIcon
        message={MARKET_UNREACHABLE}
        description={error}
        action={<Button onClick={reload}>{RETRY}</Button>}
      />
    );
  if (!mine) return <Skeleton active />;
  const face = publishFace(mine.developer);
  if (face === 'apply') return <ApplyForm developer={mine.developer} onApplied={reload} />;
  if (face === 'reviewing')
    return <Alert type="info" showIcon message={APPLY_REVIEWING} description={APPLY_REVIEWING_TEXT} />;
  if (face === 'disabled')
    return (
      <Alert
        type="error"
        showIcon
        message={DEVELOPER_DISABLED}
        description={mine.developer?.reason || DEVELOPER_DISABLED_TEXT}
      />
    );
  return <PublishForm canvasId={canvasId} mine={mine} onDone={setDone} />;
}

export function PublishDialog({ open, canvasId, onClose }: PublishDialogProps) {
  return (
    <Modal open={open} title={PUBLISH_TITLE} width={560} footer={null} onCancel={onClose} destroyOnHidden>
      {open ? <PublishContent canvasId={canvasId} onClose={onClose} /> : null}
    </Modal>
  );
}

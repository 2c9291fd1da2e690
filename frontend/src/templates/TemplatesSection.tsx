// The home page's templates: new canvases from a template, alone or one per batch row, and
// packages imported.
import { Alert, App as AntApp, Button, Input, Modal } from 'antd';
import { useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import type { CanvasDocument } from '../canvas/types';
import { saveCanvasesNow, saveCanvasNow } from '../stores/canvas_library';
import { useCanvasStore } from '../stores/canvas_store';
import { runTemplateInBackground, templateRunRefusal } from '../workflow';
import { runBatch } from './batch';
import { IMPORTED, IMPORTING, IMPORT_FAILED, PARTLY_IMPORTED, PartlyImported, importCanvasPackage } from './package';
import { fillTemplateVariables, keptValues, parseBatchRows, templateVariables, type Values } from './variables';

export const HEADING = '从模板新建';
export const KICKER = '模板';
export const IMPORT = '导入画布';
export const NEW_FROM = '从模板新建';
export const BATCH = '批量生成';
export const DELETE = '删除模板';
export const EMPTY = '还没有模板:在画布菜单里「另存为模板」后会出现在这里,新建时自动成为一个单一项目。';
export const LOADING = '正在加载模板…';
export const VARS_TITLE = '填写模板变量';
export const VARS_OK = '创建画布';
export const VARS_NOTE = '留空的变量会原样保留,之后仍可手动修改。';
export const CANCEL = '取消';
export const BATCH_TITLE = (t: string) => `批量生成 · ${t}`;
export const NO_VARIABLES = '模板里没有变量,每行按原样新建一个画布';
export const BATCH_HINT = (vars: string[]) =>
  `每行一组变量,值用 "|" 分隔,列顺序:${vars.length ? vars.join(' | ') : `(${NO_VARIABLES})`}`;
export const BATCH_WARNING =
  '每一行都会新建一个画布并提交到设备端离线运行,按顺序执行并计费;关闭客户端不会停止,产物会出现在对应画布里。';
export const BATCH_SUBMIT = (n: number) => `提交 ${n} 个离线运行`;

const braces = (v: string) => `{{${v}}}`;
const counts = (t: CanvasDocument) =>
  `${Array.isArray(t.nodes) ? t.nodes.length : 0} 个节点 · ${Array.isArray(t.connections) ? t.connections.length : 0} 条连线`;

export function TemplatesSection({ onImported }: { onImported?: () => void }) {
  const { message } = AntApp.useApp();
  const navigate = useNavigate();
  const hydrated = useCanvasStore((s) => s.hydrated);
  const templates = useCanvasStore((s) => s.templates);
  const [filling, setFilling] = useState<CanvasDocument | null>(null);
  const [batching, setBatching] = useState<CanvasDocument | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const open = (id: string) => {
    const q = new URLSearchParams(window.location.search);
    const mode = q.get('mode');
    const keep = mode === 'new' || mode === 'recent' || mode === 'choose' ? window.location.search : '';
    void navigate(`/canvas/${id}${keep}`);
  };
  const create = (t: CanvasDocument, values: Values = {}) => {
    const store = useCanvasStore.getState();
    const id = store.createFromTemplate(t.id);
    if (!id) return;
    const doc = store.openProject(id);
    if (doc && Object.keys(keptValues(values)).length)
      store.updateProject(id, { nodes: fillTemplateVariables(doc, values).nodes });
    open(id);
  };
  const onNew = (t: CanvasDocument) => (templateVariables(t).length ? setFilling(t) : create(t));
  const onFile = async (file: File | undefined) => {
    if (!file) return;
    const key = 'canvas-import';
    try {
      const store = useCanvasStore.getState();
      const n = await importCanvasPackage(
        file,
        {
          importProject: (d) => store.importProject(d),
          save: saveCanvasesNow,
          forget: (ids) => store.deleteProjects(ids),
        },
        (saved, total) => void message.loading({ key, content: IMPORTING(saved, total), duration: 0 }),
      );
      void message.success({ key, content: IMPORTED(n) });
      onImported?.();
    } catch (err) {
      // The answer takes the progress notice's place.
      if (err instanceof PartlyImported) {
        void message.error({ key, content: PARTLY_IMPORTED(err.saved, err.total, err.reason) });
        if (err.saved) onImported?.();
      } else void message.error({ key, content: IMPORT_FAILED });
    } finally {
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  return (
    <section className="home-templates" data-templates>
      <div className="home-library-head">
        <div>
          <div className="home-kicker">{KICKER}</div>
          <h2>{HEADING}</h2>
        </div>
        <Button disabled={!hydrated} onClick={() => fileInput.current?.click()} autoInsertSpace={false}>
          {IMPORT}
        </Button>
        <input
          ref={fileInput}
          type="file"
          accept="application/zip,.zip"
          hidden
          data-package-input
          onChange={(e) => void onFile(e.target.files?.[0])}
        />
      </div>
      {!hydrated ? (
        <p>{LOADING}</p>
      ) : templates.length === 0 ? (
        <p>{EMPTY}</p>
      ) : (
        <div className="project-grid">
          {templates.map((t) => (
            <div key={t.id} className="project-card template-card" data-template-id={t.id}>
              <div className="project-body">
                <strong className="project-title">{t.title}</strong>
                <span className="project-meta">{counts(t)}</span>
                <div className="home-actions">
                  <Button size="small" onClick={() => onNew(t)} autoInsertSpace={false}>
                    {NEW_FROM}
                  </Button>
                  <Button size="small" onClick={() => setBatching(t)} autoInsertSpace={false}>
                    {BATCH}
                  </Button>
                  <Button
                    size="small"
                    danger
                    aria-label={DELETE}
                    onClick={() => useCanvasStore.getState().deleteTemplates([t.id])}
                  >
                    ×
                  </Button>
                </div>
              </div>
            </div>
          ))}
        </div>
      )}
      {filling ? (
        <VariablesDialog
          template={filling}
          onCancel={() => setFilling(null)}
          onSubmit={(values) => {
            setFilling(null);
            create(filling, values);
          }}
        />
      ) : null}
      {batching ? <BatchDialog template={batching} onClose={() => setBatching(null)} onMade={onImported} /> : null}
    </section>
  );
}

function VariablesDialog({
  template,
  onCancel,
  onSubmit,
}: {
  template: CanvasDocument;
  onCancel: () => void;
  onSubmit: (v: Values) => void;
}) {
  const names = templateVariables(template);
  const [values, setValues] = useState<Values>({});
  const submit = () => onSubmit(values);
  return (
    <Modal
      open
      title={VARS_TITLE}
      okText={VARS_OK}
      cancelText={CANCEL}
      onOk={submit}
      onCancel={onCancel}
      okButtonProps={{ autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
    >
      {names.map((name) => (
        <label key={name} style={{ display: 'block', marginBottom: 8 }}>
          {name}
          <Input
            aria-label={name}
            placeholder={braces(name)}
            value={values[name] ?? ''}
            onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
            onPressEnter={submit}
          />
        </label>
      ))}
      <p>{VARS_NOTE}</p>
    </Modal>
  );
}

function BatchDialog({
  template,
  onClose,
  onMade,
}: {
  template: CanvasDocument;
  onClose: () => void;
  // the batch made new canvases, each a new project once saved
  onMade?: () => void;
}) {
  const { message } = AntApp.useApp();
  const names = templateVariables(template);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const parsed = parseBatchRows(input, names);
  const refusal = useMemo(() => templateRunRefusal(template), [template]);
  const submit = async () => {
    if (refusal || parsed.error || !parsed.rows.length) return;
    setBusy(true);
    const store = useCanvasStore.getState();
    try {
      const made = await runBatch(template, names, parsed.rows, {
        createFromTemplate: (id) => store.createFromTemplate(id),
        openProject: (id) => useCanvasStore.getState().openProject(id),
        updateProject: (id, patch) => useCanvasStore.getState().updateProject(id, patch),
        renameProject: (id, title) => useCanvasStore.getState().renameProject(id, title),
        deleteProject: (id) => useCanvasStore.getState().deleteProjects([id]),
        save: (id) => saveCanvasNow(id),
        refusal: (t) => templateRunRefusal(t),
        submit: (doc) => runTemplateInBackground(doc),
        error: (t) => void message.error(t),
        success: (t) => void message.success(t),
      });
      if (made > 0) {
        await saveCanvasesNow([]);
        onMade?.();
      }
    } finally {
      setBusy(false);
      onClose();
    }
  };
  return (
    <Modal
      open
      width={640}
      title={BATCH_TITLE(template.title)}
      onCancel={onClose}
      footer={[
        <Button key="cancel" onClick={onClose} autoInsertSpace={false}>
          {CANCEL}
        </Button>,
        <Button
          key="ok"
          type="primary"
          loading={busy}
          disabled={!!refusal || !parsed.rows.length || !!parsed.error}
          onClick={() => void submit()}
          autoInsertSpace={false}
        >
          {BATCH_SUBMIT(parsed.rows.length)}
        </Button>,
      ]}
    >
      <p>{BATCH_HINT(names)}</p>
      <Input.TextArea
        autoSize={{ minRows: 6, maxRows: 14 }}
        placeholder={names.map(braces).join(' | ')}
        value={input}
        onChange={(e) => setInput(e.target.value)}
        data-batch-input
      />
      {refusal ? (
        <div data-batch-refusal style={{ marginTop: 8 }}>
          <Alert type="warning" showIcon message={refusal} />
        </div>
      ) : null}
      {parsed.error ? (
        <p role="alert" data-batch-error>
          {parsed.error}
        </p>
      ) : null}
      <p>{BATCH_WARNING}</p>
    </Modal>
  );
}

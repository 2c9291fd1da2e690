// The assistant's chat panel at the right edge of the editor.
import { Button, Input, Select, Spin } from 'antd';
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { agentTools } from '../agent/agent_tools';
import { pageSecrets } from '../agent/page_secrets';
import { api } from '../api/client';
import { SafeMarkdown } from '../canvas/nodes/SafeMarkdown';
import { platformChatWithTools } from '../generation/platform_calls';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { assistantTools, type Chat } from './assistant_loop';
import { assistantSignal, useAssistantStore, type DisplayItem } from './assistant_store';
import * as T from './assistant_texts';
import './assistant.css';

const NO_ITEMS: DisplayItem[] = [];

function Item({ item }: { item: DisplayItem }) {
  switch (item.kind) {
    case 'user':
      return <div className="assistant-item assistant-user">{item.text}</div>;
    case 'assistant':
      return (
        <div className="assistant-item assistant-reply">
          <SafeMarkdown text={item.text} noImages />
        </div>
      );
    case 'tool':
      return (
        <div className="assistant-item assistant-tool" data-status={item.status} data-tool={item.name}>
          <span className="assistant-tool-label">{item.label}</span>
          {item.summary ? <span className="assistant-tool-summary">{item.summary}</span> : null}
        </div>
      );
    case 'error':
      return <div className="assistant-item assistant-error">{item.text}</div>;
  }
}

export const AssistantPanel = memo(function AssistantPanel() {
  const open = useAssistantStore((s) => s.open);
  if (!open) return null;
  return <OpenPanel />;
});

function OpenPanel() {
  const canvasId = useAgentPanelStore((s) => s.canvasContext?.snapshot.projectId ?? null);
  const selectedCount = useAgentPanelStore((s) => s.canvasContext?.snapshot.selectedNodeIds.length ?? 0);
  const { model, models, runningCanvas, setModel, setModels, send, stop, clear, setOpen } = useAssistantStore();
  const items = useAssistantStore((s) => (canvasId ? s.conversations[canvasId]?.items : undefined) ?? NO_ITEMS);
  const [modelError, setModelError] = useState('');
  const [text, setText] = useState('');
  const list = useRef<HTMLDivElement>(null);
  const tools = useMemo(() => assistantTools(agentTools().all, assistantSignal), []);
  const runningHere = runningCanvas !== null && runningCanvas === canvasId;
  const runningElsewhere = runningCanvas !== null && runningCanvas !== canvasId;

  useEffect(() => {
    let live = true;
    api.listModels().then(
      (list) => {
        if (!live) return;
        setModels(list, T.PREFERRED_MODEL);
        setModelError(list.length === 0 ? T.TEXT_NO_MODELS : '');
      },
      () => {
        if (live) setModelError(T.TEXT_MODELS_FAILED);
      },
    );
    return () => {
      live = false;
    };
  }, [setModels]);

  const last = items[items.length - 1];
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [items.length, last]);

  const canSend = !!canvasId && !!model && runningCanvas === null;
  const submit = (value: string) => {
    const context = useAgentPanelStore.getState().canvasContext;
    if (!context || !model || value.trim() === '' || runningCanvas !== null) return;
    setText('');
    const chat: Chat = (messages, offered, signal) => platformChatWithTools(model, messages, offered, signal);
    void send({
      canvasId: context.snapshot.projectId,
      title: context.snapshot.title,
      text: value,
      selected: context.snapshot.selectedNodeIds,
      tools,
      chat,
      secrets: pageSecrets,
    });
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit(text);
    }
  };
  const placeholder = !canvasId
    ? T.TEXT_LOADING_CANVAS
    : runningElsewhere
      ? T.TEXT_BUSY_ELSEWHERE
      : T.TEXT_INPUT_PLACEHOLDER;

  return (
    <aside
      className="assistant-panel"
      data-canvas-no-zoom
      aria-label={T.TEXT_PANEL_TITLE}
      style={{ width: T.PANEL_WIDTH }}
    >
      <header className="assistant-header">
        <span className="assistant-title">{T.TEXT_PANEL_TITLE}</span>
        <Select
          size="small"
          className="assistant-model"
          placeholder={T.TEXT_MODEL_PLACEHOLDER}
          value={model || undefined}
          disabled={runningHere}
          options={models.map((m) => ({ value: m.id, label: m.label || m.id }))}
          onChange={(v: string) => setModel(v)}
        />
        <Button size="small" disabled={runningHere || items.length === 0} onClick={() => canvasId && clear(canvasId)}>
          {T.TEXT_CLEAR}
        </Button>
        <Button size="small" autoInsertSpace={false} onClick={() => setOpen(false)}>
          {T.TEXT_CLOSE}
        </Button>
      </header>
      <div className="assistant-list" ref={list}>
        {items.length === 0 ? (
          <div className="assistant-empty">
            <p>{T.TEXT_EMPTY}</p>
            {T.SUGGESTIONS.map((s) => (
              <Button key={s} size="small" disabled={!canSend} onClick={() => submit(s)}>
                {s}
              </Button>
            ))}
          </div>
        ) : (
          items.map((item) => <Item key={item.id} item={item} />)
        )}
        {runningHere ? (
          <div className="assistant-thinking">
            <Spin size="small" /> {T.TEXT_THINKING}
          </div>
        ) : null}
      </div>
      <footer className="assistant-footer">
        {modelError ? <div className="assistant-model-error">{modelError}</div> : null}
        {selectedCount > 0 ? <div className="assistant-selected">{T.selectedText(selectedCount)}</div> : null}
        <Input.TextArea
          value={text}
          autoSize={{ minRows: 2, maxRows: 8 }}
          placeholder={placeholder}
          disabled={!canvasId || runningElsewhere}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKey}
        />
        {runningHere ? (
          <Button danger autoInsertSpace={false} onClick={stop}>
            {T.TEXT_STOP}
          </Button>
        ) : (
          <Button
            type="primary"
            autoInsertSpace={false}
            disabled={!canSend || text.trim() === ''}
            onClick={() => submit(text)}
          >
            {T.TEXT_SEND}
          </Button>
        )}
      </footer>
    </aside>
  );
}

// A community template: what it holds, and a new project made from it by loomhall.
import { App, Button, Modal } from 'antd';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { api } from '../../api/client';
import { useProjectsStore } from '../../stores/projects_store';
import { isCanvasId } from '../outside';
import { factsOf, type CommunityItem } from './market_rules';
import { CANCEL, USE_COMMUNITY, USE_FAILED, usedForProject } from './market_texts';
import { MarketMedia } from './MarketMedia';
import { isRecord, messageOr } from '../../util/read';

export function CommunityDialog({ item, onClose }: { item: CommunityItem | null; onClose: () => void }) {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);

  const use = async () => {
    if (!item) return;
    setBusy(true);
    try {
      const reply: unknown = await api.marketUseTemplate(item.identifier);
      const canvasId = isRecord(reply) ? reply.canvas_id : undefined;
      // The id names a route and a request path: one of another form is no canvas of ours.
      if (!isCanvasId(canvasId)) throw new Error(USE_FAILED);
      await useProjectsStore.getState().refresh();
      void message.success(usedForProject(item.name));
      onClose();
      void navigate(`/canvas/${canvasId}`);
    } catch (err) {
      void message.error(messageOr(err, USE_FAILED));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open={!!item}
      title={item?.name}
      width={620}
      onCancel={busy ? undefined : onClose}
      closable={!busy}
      maskClosable={!busy}
      keyboard={!busy}
      destroyOnHidden
      footer={[
        <Button key="cancel" disabled={busy} onClick={onClose}>
          {CANCEL}
        </Button>,
        <Button key="use" type="primary" loading={busy} onClick={() => void use()}>
          {USE_COMMUNITY}
        </Button>,
      ]}
    >
      {item ? (
        <div className="market-dialog">
          <MarketMedia image={item.icon} className="market-dialog-media market-ratio-16-9" />
          {item.description ? <p className="market-dialog-text">{item.description}</p> : null}
          <div className="market-facts">
            {factsOf(item).map((f) => (
              <span key={f}>{f}</span>
            ))}
          </div>
        </div>
      ) : null}
    </Modal>
  );
}

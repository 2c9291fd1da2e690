// An official template: its example and request, and a new canvas built from it.
import { App, Button, Modal } from 'antd';
import { useNavigate } from 'react-router';
import { useCanvasStore } from '../../stores/canvas_store';
import type { OfficialTemplate } from './market_rules';
import { CANCEL, CANVASES_LOADING, OFFICIAL_HINT, USE_OFFICIAL, usedForCanvas } from './market_texts';
import { MarketMedia } from './MarketMedia';
import { buildOfficialTemplateCanvas } from './official_canvas';

export function OfficialDialog({
  template,
  all,
  onClose,
}: {
  template: OfficialTemplate | null;
  all: OfficialTemplate[];
  onClose: () => void;
}) {
  const { message } = App.useApp();
  const navigate = useNavigate();

  const use = () => {
    if (!template) return;
    const store = useCanvasStore.getState();
    if (!store.hydrated) {
      void message.warning(CANVASES_LOADING);
      return;
    }
    const id = store.importProject(buildOfficialTemplateCanvas(template, all));
    onClose();
    void message.success(usedForCanvas(template.title));
    void navigate(`/canvas/${id}`);
  };

  return (
    <Modal
      open={!!template}
      title={template?.title}
      width={620}
      onCancel={onClose}
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={onClose}>
          {CANCEL}
        </Button>,
        <Button key="use" type="primary" onClick={use}>
          {USE_OFFICIAL}
        </Button>,
      ]}
    >
      {template ? (
        <div className="market-dialog">
          <MarketMedia
            image={template.image}
            video={template.video}
            label={template.title}
            className="market-dialog-media market-dialog-official"
            contain
          />
          {template.summary ? <p className="market-dialog-text">{template.summary}</p> : null}
          {template.prompt ? <div className="market-prompt">{template.prompt}</div> : null}
          <p className="market-hint">{OFFICIAL_HINT}</p>
        </div>
      ) : null}
    </Modal>
  );
}

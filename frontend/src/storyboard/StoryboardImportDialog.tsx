// The dialog that takes a storyboard script.
import { Button, Input, Modal } from 'antd';
import { useState } from 'react';
import { CANCEL, FILL_SAMPLE, IMPORT, IMPORT_HELP, IMPORT_TITLE, SAMPLE_SCRIPT } from './texts';

export interface StoryboardImportDialogProps {
  open: boolean;
  onCancel: () => void;
  onImport: (text: string) => void;
}

export function StoryboardImportDialog({ open, onCancel, onImport }: StoryboardImportDialogProps) {
  const [text, setText] = useState('');
  const blank = !text.trim();
  return (
    <Modal
      open={open}
      title={IMPORT_TITLE}
      onCancel={onCancel}
      centered
      width={640}
      footer={[
        <Button key="sample" onClick={() => setText(SAMPLE_SCRIPT)} autoInsertSpace={false}>
          {FILL_SAMPLE}
        </Button>,
        <Button key="cancel" onClick={onCancel} autoInsertSpace={false}>
          {CANCEL}
        </Button>,
        <Button
          key="import"
          type="primary"
          disabled={blank}
          autoInsertSpace={false}
          onClick={() => {
            const trimmed = text.trim();
            setText('');
            onImport(trimmed);
          }}
        >
          {IMPORT}
        </Button>,
      ]}
    >
      <p className="storyboard-import-help">{IMPORT_HELP}</p>
      <Input.TextArea
        aria-label={IMPORT_TITLE}
        value={text}
        onChange={(e) => setText(e.target.value)}
        autoSize={{ minRows: 10, maxRows: 20 }}
      />
    </Modal>
  );
}

import { Input, Modal } from 'antd';
import { CANCEL } from './home_texts';

// A dialog around one text field, its text above and its note below; Enter counts as OK. The
// field's accessible name is the dialog's title.
export interface OneFieldDialogProps {
  open: boolean;
  title: string;
  okText: string;
  value: string;
  onChange: (value: string) => void;
  onOk: () => void;
  onCancel: () => void;
  text?: string;
  note?: string;
  placeholder?: string;
  maxLength?: number;
}

export function OneFieldDialog(p: OneFieldDialogProps) {
  return (
    <Modal
      open={p.open}
      title={p.title}
      okText={p.okText}
      cancelText={CANCEL}
      onOk={p.onOk}
      onCancel={p.onCancel}
      destroyOnHidden
    >
      {p.text ? <p>{p.text}</p> : null}
      <Input
        autoFocus
        aria-label={p.title}
        value={p.value}
        placeholder={p.placeholder}
        maxLength={p.maxLength}
        onChange={(e) => p.onChange(e.target.value)}
        onPressEnter={p.onOk}
      />
      {p.note ? <p className="field-note">{p.note}</p> : null}
    </Modal>
  );
}

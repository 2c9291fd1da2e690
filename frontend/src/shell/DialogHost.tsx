import { Input, Modal, type InputRef } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { setScriptConfirmer } from '../generation/scripts';
import { confirmDialog, settleDialog, useDialogService } from './dialog_service';

export function DialogHost() {
  const req = useDialogService((s) => s.request);
  const [text, setText] = useState('');
  const input = useRef<InputRef>(null);

  // Model call scripts ask before they run; the question needs this host to be shown.
  useEffect(() => {
    setScriptConfirmer(confirmDialog);
    return () => setScriptConfirmer(null);
  }, []);

  useEffect(() => {
    if (req?.kind === 'prompt') setText(req.defaultValue ?? '');
  }, [req?.seq]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!req) return null;
  const isAlert = req.kind === 'alert';
  // closing an alert by its close box settles it as OK does
  const cancel = () => settleDialog(isAlert);
  return (
    <Modal
      open
      centered
      width={420}
      zIndex={2000}
      title={req.title}
      okText={req.confirmLabel || '确定'}
      cancelText={req.cancelLabel || '取消'}
      // the labels are shown as written: the kit would space out two Chinese characters
      okButtonProps={{ danger: !!req.danger, autoInsertSpace: false }}
      cancelButtonProps={isAlert ? { style: { display: 'none' } } : { autoInsertSpace: false }}
      onOk={() => settleDialog(true, text)}
      onCancel={cancel}
      afterOpenChange={(o) => o && req.kind === 'prompt' && input.current?.focus()}
      destroyOnHidden
    >
      {req.message ? <div style={{ whiteSpace: 'pre-wrap', opacity: 0.75 }}>{req.message}</div> : null}
      {req.kind === 'prompt' ? (
        <Input
          ref={input}
          autoFocus
          value={text}
          placeholder={req.placeholder}
          onChange={(e) => setText(e.target.value)}
          onPressEnter={() => settleDialog(true, text)}
          style={{ marginTop: req.message ? 12 : 0 }}
        />
      ) : null}
    </Modal>
  );
}

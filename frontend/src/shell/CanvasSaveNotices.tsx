// Shows what canvas_store reports about saving: one error per failure streak, and a warning
// that stays while a library loaded from the local cache cannot be saved.
import { App } from 'antd';
import { useEffect } from 'react';
import { TEXT_OFFLINE, useCanvasSaveStatus } from '../stores/canvas_store';

const OFFLINE_KEY = 'canvas-offline';

export function CanvasSaveNotices() {
  const { message } = App.useApp();
  const notice = useCanvasSaveStatus((s) => s.notice);
  const offline = useCanvasSaveStatus((s) => s.offline);

  useEffect(() => {
    if (notice && notice.text !== TEXT_OFFLINE) void message.error(notice.text);
  }, [notice, message]);

  useEffect(() => {
    if (!offline) return;
    void message.warning({ key: OFFLINE_KEY, content: TEXT_OFFLINE, duration: 0 });
    return () => message.destroy(OFFLINE_KEY);
  }, [offline, message]);

  return null;
}

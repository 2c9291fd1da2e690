// The page's first script: settle loomhall's base once per load, then load the application.
import { createRoot, type Root } from 'react-dom/client';
import { inShell, invoke, errorText } from '../host/host';
import { baseFromQuery, setBackendBase } from '../host/backend_base';
import { preloadSecret } from '../host/secrets';

export const TEXT_STARTING = '正在启动…';
export const TEXT_CANNOT_CONNECT = '无法连接本机服务';
export const TEXT_RETRY = '重试';

function StartScreen() {
  return (
    <div className="boot-screen">
      <div className="boot-spinner" />
      <div>{TEXT_STARTING}</div>
    </div>
  );
}

function ErrorScreen({ message }: { message: string }) {
  return (
    <div className="boot-screen boot-error">
      <h2>{TEXT_CANNOT_CONNECT}</h2>
      <pre>{message}</pre>
      <button type="button" onClick={() => window.location.reload()}>
        {TEXT_RETRY}
      </button>
    </div>
  );
}

export async function lookupBase(): Promise<void> {
  if (inShell()) {
    const answer = await invoke<unknown>('server_base');
    setBackendBase(String(answer));
    return;
  }
  const fromQuery = baseFromQuery(window.location.search);
  if (fromQuery) setBackendBase(fromQuery);
}

export async function boot(
  element: HTMLElement,
  loadMain: () => Promise<{ default: React.ComponentType }>,
): Promise<Root> {
  const root = createRoot(element);
  root.render(<StartScreen />);
  try {
    await lookupBase();
  } catch (err) {
    root.render(<ErrorScreen message={errorText(err)} />);
    return root;
  }
  await preloadSecret('canvas.token');
  try {
    const { default: Main } = await loadMain();
    root.render(<Main />);
  } catch (err) {
    // the start screen stays; the console says why
    console.error('[boot]', err);
  }
  return root;
}

import { AppstoreOutlined, HomeOutlined } from '@ant-design/icons';
import { Button, Dropdown, type MenuProps } from 'antd';
import { useState } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router';
import { useAiConfigStore } from '../generation/ai_config_store';
import { DialogHost } from '../shell/DialogHost';
import { lazyDialog } from '../shell/lazy_dialog';
import { openPluginManager, usePluginManager } from '../plugins/plugin_manager_state';
import { MENU_ITEM as PLUGINS_MENU_ITEM } from '../plugins/texts';
import { AccountMenu } from './AccountMenu';
import { StorageDialog } from './lazy_dialogs';
import './layout.css';

function Header() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [storageOpen, setStorageOpen] = useState(false);
  const items: MenuProps['items'] = [
    { key: 'runs', label: '执行看板' },
    { key: 'storage', label: '云盘空间' },
    { key: 'plugins', label: PLUGINS_MENU_ITEM },
    { type: 'divider' },
    { key: 'settings', label: '设置' },
  ];
  const onClick: MenuProps['onClick'] = ({ key }) => {
    if (key === 'runs') void navigate('/runs');
    else if (key === 'storage') setStorageOpen(true);
    else if (key === 'plugins') openPluginManager();
    else if (key === 'settings') useAiConfigStore.getState().openConfigDialog();
  };
  return (
    <header className="app-header">
      <div>
        {pathname !== '/' ? (
          <Link to="/" aria-label="返回主页" className="app-home-link">
            <Button shape="circle" icon={<HomeOutlined />} tabIndex={-1} />
          </Link>
        ) : null}
      </div>
      <div className="app-header-right">
        <Dropdown menu={{ items, onClick }} trigger={['click']} placement="bottomRight">
          <Button shape="circle" icon={<AppstoreOutlined />} aria-label="快捷菜单" />
        </Dropdown>
        <AccountMenu compact />
      </div>
      <StorageDialog open={storageOpen} onClose={() => setStorageOpen(false)} />
    </header>
  );
}

// Both read whether they are open from their stores.
const SettingsDialog = lazyDialog(() => import('../settings/SettingsDialog').then((m) => m.SettingsDialog));
const PluginManager = lazyDialog(() => import('../plugins/PluginManager').then((m) => m.PluginManager));

export function Layout() {
  const { pathname } = useLocation();
  const settingsOpen = useAiConfigStore((s) => s.isConfigOpen);
  const pluginsOpen = usePluginManager((s) => s.open);
  const editor = /^\/canvas\/[^/]+/.test(pathname);
  return (
    <div className={editor ? 'app-layout app-layout-plain' : 'app-layout app-layout-backdrop'} data-path={pathname}>
      {editor ? null : <Header />}
      <main className="app-content">
        <Outlet />
      </main>
      <DialogHost />
      <SettingsDialog open={settingsOpen} />
      <PluginManager open={pluginsOpen} />
    </div>
  );
}

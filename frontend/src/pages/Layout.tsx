import { AppstoreOutlined, HomeOutlined } from '@ant-design/icons';
import { Button, Dropdown, type MenuProps } from 'antd';
import { useState } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router';
import { useAiConfigStore } from '../generation/ai_config_store';
import { DialogHost } from '../shell/DialogHost';
import { SettingsDialog } from '../settings/SettingsDialog';
import { openPluginManager, PluginManager } from '../plugins/PluginManager';
import { MENU_ITEM as PLUGINS_MENU_ITEM } from '../plugins/texts';
import { AccountMenu } from './AccountMenu';
import { StorageDialog } from './StorageDialog';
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

export function Layout() {
  const { pathname } = useLocation();
  const editor = /^\/canvas\/[^/]+/.test(pathname);
  return (
    <div className={editor ? 'app-layout app-layout-plain' : 'app-layout app-layout-backdrop'} data-path={pathname}>
      {editor ? null : <Header />}
      <main className="app-content">
        <Outlet />
      </main>
      <DialogHost />
      <SettingsDialog />
      <PluginManager />
    </div>
  );
}

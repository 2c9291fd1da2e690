import { createMemoryRouter } from 'react-router';
import { HomePage } from './HomePage';
import { Layout } from './Layout';
import NotFound from './NotFound';
import { headerHooks } from '../editor/header/header_hooks';
import { AccountMenu } from './AccountMenu';
import { NewProjectDialog } from './NewProjectDialog';
import { PublishDialog } from './market/PublishDialog';
import { kitAccountOf } from '../agent/account_sync';
import { useAuthStore } from '../stores/auth_store';
import { loadEditorPage } from './editor_page';

// The canvas header shows these pages' dialogs and the account menu.
headerHooks.NewProjectDialog = NewProjectDialog;
headerHooks.PublishDialog = PublishDialog;
headerHooks.AccountMenu = () => <AccountMenu compact />;

export const app_router = createMemoryRouter(
  [
    {
      path: '/',
      element: <Layout />,
      children: [
        { index: true, element: <HomePage /> },
        {
          path: 'canvas/:id',
          lazy: () => loadEditorPage().then((m) => ({ Component: m.default })),
        },
        { path: 'assets', lazy: () => import('./assets/AssetLibraryPage').then((m) => ({ Component: m.default })) },
        { path: 'project/:id', lazy: () => import('./project/ProjectPage').then((m) => ({ Component: m.default })) },
        { path: 'runs', lazy: () => import('./runs/RunBoard').then((m) => ({ Component: m.default })) },
      ],
    },
    { path: '*', element: <NotFound /> },
  ],
  { initialEntries: ['/'] },
);

// The router outlives the signed-in user: another account starts at the home page, or it would
// open the previous user's canvas or project and save an empty one under that id.
useAuthStore.subscribe((state, previous) => {
  if (kitAccountOf(state) === kitAccountOf(previous)) return;
  if (app_router.state.location.pathname !== '/') void app_router.navigate('/', { replace: true });
});

import './boot/index.css';
import { applyInitialTheme } from './stores/app_theme_store';
import { boot } from './boot/boot';

applyInitialTheme();
void boot(document.getElementById('root')!, () => import('./App'));

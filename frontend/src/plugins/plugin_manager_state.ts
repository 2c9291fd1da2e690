// Whether the plugin manager is open: asked for by the menus, which load without the manager.
import { create } from 'zustand';

export const usePluginManager = create<{ open: boolean }>(() => ({ open: false }));
export const openPluginManager = () => usePluginManager.setState({ open: true });

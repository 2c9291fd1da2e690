import { useEffect } from 'react';
import { offerAgentTools } from './agent/agent_tools';
import { startKitBridge } from './agent/kit';
import { setToolNavigator } from './agent/tool_host';
import { app_router } from './pages/app_router';
import { SignInPage } from './pages/SignInPage';
import { AppRoot } from './shell/AppRoot';

// The rooms below the pages reach the router only through what the root hands them.
setToolNavigator((path) => void app_router.navigate(path));

export default function App() {
  // The agent bridge lives as long as the application root.
  useEffect(() => startKitBridge(), []);
  return <AppRoot SignInPage={SignInPage} router={app_router} offerTools={offerAgentTools} />;
}

import { useEffect } from 'react';
import { startKitBridge } from './agent/kit';
import { AppRoot } from './shell/AppRoot';

export default function App() {
  // The agent bridge lives as long as the application root.
  useEffect(() => startKitBridge(), []);
  return <AppRoot />;
}

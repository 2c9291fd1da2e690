// The page behind /canvas/:id: a fresh editor per canvas id, after one render of the loading shell.
import { useEffect, useState } from 'react';
import { useParams } from 'react-router';
import { CanvasEditor } from './CanvasEditor';
import { LoadingShell } from './LoadingShell';

export default function CanvasEditorPage() {
  const { id = '' } = useParams();
  const [ready, setReady] = useState(false);
  useEffect(() => setReady(true), []);
  if (!ready) return <LoadingShell />;
  return <CanvasEditor key={id} id={id} />;
}

// A dialog whose code loads the first time it opens: the home page draws none of its dialogs,
// and their code (tables, trees, forms) would otherwise load before its layout shows. Once
// opened it stays mounted, so it closes with its own animation and keeps its state.
import { lazy, Suspense, useState, type ComponentType } from 'react';

export function lazyDialog<P extends object>(
  load: () => Promise<ComponentType<P>>,
): ComponentType<P & { open: boolean }> {
  const Dialog = lazy(() => load().then((c) => ({ default: c })));
  return function LazyDialog(props: P & { open: boolean }) {
    const [opened, setOpened] = useState(props.open);
    if (props.open && !opened) setOpened(true);
    if (!opened) return null;
    return (
      <Suspense fallback={null}>
        <Dialog {...props} />
      </Suspense>
    );
  };
}

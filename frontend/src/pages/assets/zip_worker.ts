// Inflates zip entries away from the page, which stays free while a large entry is read.
import { BadZip, inflateEntry, type InflateAnswer, type InflateRequest } from '../../storage/zip';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<InflateRequest>) => void) | null;
  postMessage(answer: InflateAnswer): void;
};

scope.onmessage = (e) => {
  const { id, file, entry, left } = e.data;
  inflateEntry(file, entry, { left }).then(
    (bytes) => scope.postMessage({ id, bytes }),
    (err: unknown) =>
      scope.postMessage({ id, error: err instanceof Error ? err.message : String(err), bad: err instanceof BadZip }),
  );
};

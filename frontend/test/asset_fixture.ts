// An asset record for the library tests: empty fields unless given.
import type { Asset } from '../src/stores/asset_store';

export const asset = (o: Partial<Asset>): Asset => ({
  id: 'id',
  title: '',
  coverUrl: '',
  tags: [],
  source: '',
  cloudId: '',
  createdAt: '',
  updatedAt: '',
  kind: 'text',
  data: {},
  ...o,
});

import { CodeSandboxOutlined } from '@ant-design/icons';
// Until the 3D viewer exists, a model node shows its header and the file it holds.
import { EmptyMediaCard } from '../image/ImageView';
import { MODEL3D_HEADER } from '../texts';

export function Model3DView() {
  return <EmptyMediaCard header={MODEL3D_HEADER} icon={<CodeSandboxOutlined />} />;
}

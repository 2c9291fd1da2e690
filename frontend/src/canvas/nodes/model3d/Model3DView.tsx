// A model node on the canvas: the turning preview, or an icon with what to do next.
import { CodeSandboxOutlined } from '@ant-design/icons';
import type { CanvasNode } from '../../types';
import { meta } from '../read';
import { ModelViewer } from './ModelViewer';
import { modelFormatOf, modelSource } from './source';
import './model3d.css';
import { text as str } from '../../../util/read';

export const MODEL_FAILED = '生成失败';
export const MODEL_EMPTY_HINT = '连上图片生成,或上传 3D 文件';

export function Model3DView({ node }: { node: CanvasNode }) {
  const source = modelSource(node);
  const m = meta(node);
  if (source)
    return (
      <ModelViewer
        url={source.url}
        headers={source.headers}
        format={modelFormatOf(node, source)}
        autoRotate
        interactive={false}
      />
    );
  return (
    <div className="model3d-empty">
      <CodeSandboxOutlined />
      {m.status === 'error' ? (
        <span className="model3d-error">{str(m.errorDetails) || MODEL_FAILED}</span>
      ) : (
        <span>{MODEL_EMPTY_HINT}</span>
      )}
    </div>
  );
}

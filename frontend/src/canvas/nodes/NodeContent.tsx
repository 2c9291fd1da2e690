import { PictureOutlined } from '@ant-design/icons';
// Which view draws a node's content, first match: the editor's card for config and merge nodes,
// the batch view, the loading and failure states, the built-in type's view, the plugin's content,
// else "缺少插件". Unknown types keep their data: nothing here writes to the node.
import { isBuiltinNodeType } from '../node_types';
import { NodeType, type CanvasNode } from '../types';
import { AudioView } from './audio/AudioView';
import { CharacterView } from './character/CharacterView';
import { GroupView } from './group/GroupView';
import { EmptyMediaCard, ImageView, sizeText, type SentSize } from './image/ImageView';
import { Model3DView } from './model3d/Model3DView';
import { PluginContent } from './plugin/PluginContent';
import { PropView } from './prop/PropView';
import { meta } from './read';
import { SceneView } from './scene/SceneView';
import { ShotView } from './shot/ShotView';
import { useLiveText } from './text/live_text';
import { TextView } from './text/TextView';
import { BATCH_CLOSED, BATCH_OPEN, FAILED_TEXT, IMAGE_HEADER, LOADING_TEXT, RETRY_TEXT } from './texts';
import { VideoView } from './video/VideoView';
import { useNodeView } from './view_context';
import { text as str } from '../../util/read';

export function isBatchRoot(node: CanvasNode): boolean {
  const m = meta(node);
  return m.isBatchRoot === true && Array.isArray(m.batchChildIds) && m.batchChildIds.length > 0;
}

function BuiltinView({
  node,
  members,
  editRequest,
  sentSize,
}: {
  node: CanvasNode;
  members: number;
  editRequest: number;
  sentSize?: SentSize;
}) {
  switch (node.type) {
    case NodeType.Text:
      return <TextView node={node} editRequest={editRequest} />;
    case NodeType.Image:
      return <ImageView node={node} sentSize={sentSize} />;
    case NodeType.Config:
    case NodeType.Merge:
      return <EmptyMediaCard header={IMAGE_HEADER} size={sizeText(meta(node).size)} icon={<PictureOutlined />} />;
    case NodeType.Video:
      return <VideoView node={node} />;
    case NodeType.Audio:
      return <AudioView node={node} />;
    case NodeType.Group:
      return <GroupView members={members} />;
    case NodeType.Shot:
      return <ShotView node={node} />;
    case NodeType.Character:
      return <CharacterView node={node} />;
    case NodeType.Scene:
      return <SceneView node={node} />;
    case NodeType.Prop:
      return <PropView node={node} />;
    case NodeType.Model3D:
      return <Model3DView node={node} />;
    default:
      return null;
  }
}

export function NodeContent({
  node,
  members,
  batchCount,
  editRequest,
  sentSize,
}: {
  node: CanvasNode;
  members: number;
  batchCount: number;
  editRequest: number;
  sentSize?: SentSize;
}) {
  const h = useNodeView();
  const m = meta(node);
  // an answer streaming into a text node is drawn as it comes
  const streaming = useLiveText(node.id) !== undefined && node.type === NodeType.Text;
  if (node.type === NodeType.Config || node.type === NodeType.Merge) {
    const drawn = h.renderContent?.(node);
    if (drawn !== undefined) return <>{drawn}</>;
  }
  if (isBatchRoot(node)) return <BatchRoot node={node} count={batchCount} />;
  if (m.status === 'loading' && !streaming)
    return (
      <div className="node-status" data-node-status="loading">
        <span className="node-spinner" aria-hidden />
        {LOADING_TEXT}
      </div>
    );
  if (m.status === 'error')
    return (
      <div className="node-status" data-node-status="error">
        <div className="node-error">{str(m.errorDetails) || FAILED_TEXT}</div>
        <button type="button" onPointerDown={(e) => e.stopPropagation()} onClick={() => h.retry(node.id)}>
          {RETRY_TEXT}
        </button>
      </div>
    );
  if (isBuiltinNodeType(node.type))
    return <BuiltinView node={node} members={members} editRequest={editRequest} sentSize={sentSize} />;
  return <PluginContent node={node} />;
}

function BatchRoot({ node, count }: { node: CanvasNode; count: number }) {
  const h = useNodeView();
  const expanded = meta(node).imageBatchExpanded === true;
  return (
    <div className="node-batch">
      <ImageView node={node} />
      {count > 1 && str(meta(node).content) ? (
        <button
          type="button"
          className="node-batch-count"
          aria-label={expanded ? BATCH_OPEN : BATCH_CLOSED}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => h.toggleBatch(node.id)}
        >
          {count}
        </button>
      ) : null}
    </div>
  );
}

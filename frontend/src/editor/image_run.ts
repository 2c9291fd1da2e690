// A node's run in image mode: its references within the model's limit, the result nodes (a config
// card's empty outputs, a batch under a root, or the node itself), and each picture written back.
import {
  buildImageGenerationRecord,
  getGenerationCount,
  imageResultMetadata,
  resizedAround,
  sourceNodeReferenceImages,
} from '../canvas/generation_helpers';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../canvas/types';
import { text } from '../util/read';
import { maxReferences } from '../generation/model_config';
import { hasGenerationSpec, type ReferenceImage } from '../generation/node_inputs';
import type { NodeRunDeps } from '../generation/node_run_deps';
import {
  batchChildPositions,
  cut32,
  emptyDownstream,
  fitInto,
  IMAGE_BOX,
  imageRootBox,
  stackedBelow,
} from './run_placement';
import {
  afterStart,
  callImage,
  failed,
  link,
  loading,
  noteFailure,
  newNode,
  PARTLY_FAILED,
  RUN_FAILED,
  settingsOf,
  tooManyReferences,
  withMeta,
  type Job,
} from './run_state';

export async function imageMode(deps: NodeRunDeps, job: Job) {
  const { run, node, config, context, finalPrompt } = job;
  const count = getGenerationCount(config.count);
  let references: ReferenceImage[] =
    node.type === NodeType.Image && text(node.metadata?.content)
      ? sourceNodeReferenceImages(node)
      : context.referenceImages;
  const limit = maxReferences(deps.config(), config.model);
  if (limit !== undefined && limit < references.length) {
    deps.messages.warning(tooManyReferences(references.length, limit));
    references = references.slice(0, limit);
  }
  const record = buildImageGenerationRecord(
    references.length ? 'edit' : 'generation',
    settingsOf(config),
    count,
    references,
  );
  const pending: NodeMetadata = { ...record, status: 'loading' };
  const title = cut32(finalPrompt);
  const isConfig = node.type === NodeType.Config;
  const made: CanvasNode[] = [];
  const links: Connection[] = [];
  let targets: string[] = [];
  let root: string | undefined;

  const existing = isConfig ? emptyDownstream(node.id, NodeType.Image, deps.nodes(), deps.connections()) : [];
  if (existing.length) {
    const chosen = existing.slice(0, count);
    const last = chosen[chosen.length - 1];
    for (const t of chosen) {
      run.target(t.id, node.id);
      run.update(t.id, (n) => ({
        ...loading(n, { ...pending, prompt: finalPrompt }, ['autoPlaceholder']),
        title: title || n.title,
      }));
    }
    for (const at of stackedBelow(last, count - chosen.length)) {
      const n = newNode(NodeType.Image, { ...at, ...IMAGE_BOX }, title || last.title, {
        ...pending,
        prompt: finalPrompt,
      });
      made.push(n);
      links.push(link(node.id, n.id));
      run.target(n.id, node.id);
    }
    targets = [...chosen.map((t) => t.id), ...made.map((n) => n.id)];
  } else {
    const box = imageRootBox(node);
    const rootNode =
      node.type === NodeType.Image
        ? node
        : newNode(NodeType.Image, box, title || 'Generated Image', { status: 'loading' });
    root = rootNode.id;
    run.target(root, node.id);
    // The node itself takes the record with its result, so a stopped run leaves it as it was.
    const rootPatch: NodeMetadata = rootNode === node ? { prompt: job.prompt } : { ...pending, prompt: finalPrompt };
    if (count > 1) {
      const children = batchChildPositions(box, count).map((at) => {
        const meta: NodeMetadata = { ...pending, prompt: finalPrompt, batchRootId: rootNode.id };
        if (node.type === NodeType.Image && hasGenerationSpec(node)) meta.sourceNodeId = rootNode.id;
        return newNode(NodeType.Image, { ...at, ...IMAGE_BOX }, title || 'Generated Image', meta);
      });
      Object.assign(rootPatch, {
        isBatchRoot: true,
        batchChildIds: children.map((c) => c.id),
        batchUsesReferenceImages: references.length > 0,
        imageBatchExpanded: true,
      });
      for (const c of children) {
        made.push(c);
        links.push(link(rootNode.id, c.id));
        run.target(c.id, node.id);
      }
      targets = children.map((c) => c.id);
    } else targets = [root];
    if (rootNode === node) run.update(root, (n) => loading(n, rootPatch, ['primaryImageId']));
    else {
      made.unshift(loading(rootNode, rootPatch));
      links.unshift(link(node.id, rootNode.id));
    }
  }
  run.add(made, links);
  if (isConfig) run.update(node.id, (n) => loading(n, {}, ['runState']));
  else if (node.type !== NodeType.Image)
    run.update(node.id, (n) => ({
      ...n,
      type: NodeType.Text,
      title: cut32(job.prompt) || 'Prompt',
      width: 340,
      height: 240,
      metadata: {
        ...withMeta(n, {}, ['errorDetails']).metadata,
        content: job.prompt,
        prompt: job.prompt,
        status: 'success',
        fontSize: 14,
      },
    }));
  afterStart(deps, node);

  const errors: string[] = [];
  let successes = 0;
  await Promise.all(
    targets.map(async (id) => {
      try {
        const upload = await callImage(deps, run, config, finalPrompt, references);
        const size = fitInto(upload.width, upload.height, IMAGE_BOX);
        const result = { ...record, ...imageResultMetadata(upload) };
        successes += 1;
        run.update(id, (n) => withMeta(resizedAround(n, size), result));
        if (root && id !== root)
          run.update(root, (n) =>
            n.metadata?.primaryImageId ? n : withMeta(resizedAround(n, size), { ...result, primaryImageId: id }),
          );
        if (isConfig && successes === 1) run.update(node.id, (n) => withMeta(n, { status: 'success' }));
      } catch (err) {
        if (!noteFailure(run, id, err, errors)) return;
      }
    }),
  );
  if (run.aborted) {
    if (isConfig)
      deps.setNodes((list) =>
        list.map((n) => (n.id === node.id && n.metadata?.status === 'loading' ? withMeta(n, { status: 'idle' }) : n)),
      );
    return;
  }
  if (errors.length) deps.messages.error(successes ? PARTLY_FAILED : errors[0] || RUN_FAILED);
  // Only real failures count against a run with no success; cancelled targets are left.
  if (successes || errors.length) {
    const joined = [...new Set(errors)].join('；') || RUN_FAILED;
    if (isConfig || node.type === NodeType.Image)
      run.update(node.id, (n) =>
        successes ? withMeta(n, { status: 'success' }, ['errorDetails']) : failed(n, joined),
      );
    if (root && root !== node.id && !successes) run.update(root, (n) => failed(n, joined));
  }
  run.settleCancelled();
}

// The argument schemas of the canvas tools, and which tools there are.
import type { ToolSchema } from './tool_schema';
import * as T from './tool_texts';

const S = (properties: Record<string, ToolSchema>, required: string[] = []): ToolSchema => ({
  type: 'object',
  properties,
  required,
  additionalProperties: false,
});
const STRING: ToolSchema = { type: 'string' };
const STRINGS: ToolSchema = { type: 'array', items: STRING };
const NUMBER: ToolSchema = { type: 'number' };

const ACTION: ToolSchema = S(
  {
    action: { type: 'string', enum: ['add_node', 'update_node', 'delete_node', 'connect', 'disconnect'] },
    ref: STRING,
    id: STRING,
    nodeType: { type: 'string', enum: T.EDIT_NODE_TYPES },
    title: STRING,
    content: STRING,
    prompt: STRING,
    aspect: { type: 'string', enum: T.ASPECTS },
    x: NUMBER,
    y: NUMBER,
    from: STRING,
    to: STRING,
  },
  ['action'],
);

const SHOT: ToolSchema = S({
  description: STRING,
  shotType: STRING,
  shotScene: STRING,
  sceneName: STRING,
  characters: STRINGS,
  dialogue: STRING,
  subtitle: STRING,
  seconds: NUMBER,
});

export const TOOL_SCHEMAS: Record<string, ToolSchema> = {
  list_projects: S({}),
  create_project: S(
    {
      title: { type: 'string', description: '项目名' },
      type: { type: 'string', enum: ['single', 'drama'] },
      episodes: { type: 'number', description: '短剧的初始集数,1 到 50' },
    },
    ['title', 'type'],
  ),
  open_canvas: S({ canvasId: STRING }, ['canvasId']),
  get_canvas: S({}),
  edit_canvas: S({ actions: { type: 'array', items: ACTION } }, ['actions']),
  multi_view: S(
    {
      nodeId: STRING,
      views: { type: 'array', items: { type: 'string', enum: T.VIEW_NAMES } },
      layout: { type: 'string', enum: ['sheet', 'separate'] },
      subject: { type: 'string', enum: ['product', 'person'] },
    },
    ['nodeId'],
  ),
  import_asset: S({ path: STRING, title: STRING }, ['path']),
  export_asset: S({ nodeIds: STRINGS, dir: STRING }, ['nodeIds', 'dir']),
  add_storyboard: S({ shots: { type: 'array', items: SHOT }, aspect: STRING, resolution: STRING }, ['shots']),
  generate: S(
    {
      nodes: {
        type: 'array',
        items: S(
          {
            nodeId: STRING,
            prompt: STRING,
            mode: { type: 'string', enum: ['text', 'image', 'video', 'audio'] },
            replace: { type: 'boolean', description: '节点已有结果时,确认用新结果替换它' },
          },
          ['nodeId'],
        ),
      },
    },
    ['nodes'],
  ),
  get_generation: S({ nodeIds: STRINGS }, ['nodeIds']),
  look: S({ nodeIds: STRINGS, question: STRING }, ['nodeIds', 'question']),
  undo: S({}),
};

export const ALWAYS_TOOLS = ['list_projects', 'create_project', 'open_canvas'] as const;
export const CANVAS_TOOLS = [
  'get_canvas',
  'edit_canvas',
  'multi_view',
  'import_asset',
  'export_asset',
  'add_storyboard',
  'generate',
  'get_generation',
  'look',
  'undo',
] as const;
export const READ_ONLY = new Set(['list_projects', 'get_canvas', 'get_generation']);

// The node-type registry: the twelve built-in types and the types that plugins register.
import {
  AudioOutlined,
  BlockOutlined,
  CameraOutlined,
  CodepenOutlined,
  EnvironmentOutlined,
  FileImageOutlined,
  FontSizeOutlined,
  GiftOutlined,
  MergeCellsOutlined,
  SettingOutlined,
  UserOutlined,
  VideoCameraOutlined,
} from '@ant-design/icons';
import { createElement, type ComponentType } from 'react';
import { create } from 'zustand';
import { NodeType, type CanvasNode, type NodeMetadata, type NodeTypeDefinition } from './types';
import { text } from '../util/read';

export const BUILTIN_SOURCE = 'builtin';

const definitions = new Map<string, NodeTypeDefinition>();
const sources = new Map<string, string>();

// Views that list node types subscribe to this counter.
export const useNodeTypeVersion = create<{ version: number }>(() => ({ version: 0 }));

function bump(): void {
  useNodeTypeVersion.setState((s) => ({ version: s.version + 1 }));
}

export function nodeTypeVersion(): number {
  return useNodeTypeVersion.getState().version;
}

export function registerNodeTypes(list: NodeTypeDefinition[], source = BUILTIN_SOURCE): void {
  for (const def of list) {
    definitions.set(def.type, def);
    sources.set(def.type, source);
  }
  bump();
}

export function unregisterNodeSource(source: string): void {
  for (const [type, s] of [...sources]) {
    if (s !== source) continue;
    sources.delete(type);
    definitions.delete(type);
  }
  bump();
}

export function nodeTypeDefinition(type: string): NodeTypeDefinition | undefined {
  return definitions.get(type);
}

export function nodeTypeSource(type: string): string {
  return sources.get(type) ?? BUILTIN_SOURCE;
}

export function allNodeTypes(): NodeTypeDefinition[] {
  return [...definitions.values()];
}

export function hasNodeType(type: string): boolean {
  return definitions.has(type);
}

const BUILTIN_VALUES = new Set<string>(Object.values(NodeType));

export function isBuiltinNodeType(type: string): boolean {
  return BUILTIN_VALUES.has(type);
}

export const UNKNOWN_NODE_TITLE = '节点';
export const UNKNOWN_NODE_SIZE = { width: 340, height: 240 };

export interface NodeDefaults {
  width: number;
  height: number;
  title: string;
  metadata: NodeMetadata;
}

// Plugin definitions come from outside; a missing size or title falls back to the unknown type's.
function defaultsOf(def: NodeTypeDefinition): NodeDefaults {
  const size = { ...UNKNOWN_NODE_SIZE, ...def.defaultSize };
  return {
    width: size.width,
    height: size.height,
    title: typeof def.title === 'string' ? def.title : UNKNOWN_NODE_TITLE,
    metadata: structuredClone(def.defaultMetadata ?? {}),
  };
}

// Only the size, for drawing: no copy of the default metadata.
export function nodeTypeSize(type: string): { width: number; height: number } {
  return { ...UNKNOWN_NODE_SIZE, ...definitions.get(type)?.defaultSize };
}

export function nodeTypeDefaults(type: string): NodeDefaults {
  const def = definitions.get(type);
  return def ? defaultsOf(def) : { ...UNKNOWN_NODE_SIZE, title: UNKNOWN_NODE_TITLE, metadata: {} };
}

function mediaResource(kind: 'image' | 'video' | 'audio') {
  return (node: CanvasNode) => {
    const url = text(node.metadata?.content);
    return url ? { kind, url } : undefined;
  };
}

interface BuiltinRow {
  type: NodeType;
  title: string;
  icon: ComponentType;
  description: string;
  size: [number, number];
  metadata: NodeMetadata;
  minimapColor?: string;
  hasSourceHandle?: boolean;
  showInCreateMenu?: boolean;
  extra?: Partial<NodeTypeDefinition>;
}

const idle = { status: 'idle' } as const;
const empty = { content: '', status: 'idle' } as const;

const BUILTIN_ROWS: BuiltinRow[] = [
  {
    type: NodeType.Text,
    title: '文本',
    icon: FontSizeOutlined,
    description: '脚本、文案、提示词',
    size: [340, 240],
    metadata: { ...empty, fontSize: 14 },
    extra: {
      resource: (node) => {
        const content = text(node.metadata?.content);
        const prompt = text(node.metadata?.prompt);
        if (content) return { kind: 'text', text: content };
        return prompt ? { kind: 'text', text: prompt } : undefined;
      },
    },
  },
  {
    type: NodeType.Image,
    title: '图片',
    icon: FileImageOutlined,
    description: '上传图片，或由提示词生成',
    size: [340, 240],
    metadata: { ...empty },
    minimapColor: '#10B981',
    extra: { keepAspectRatio: (node) => !node.metadata?.freeResize, resource: mediaResource('image') },
  },
  {
    type: NodeType.Video,
    title: '视频',
    icon: VideoCameraOutlined,
    description: '上传视频，或由图文生成',
    size: [420, 236],
    metadata: { ...empty },
    minimapColor: '#F97316',
    extra: { keepAspectRatio: () => true, resource: mediaResource('video') },
  },
  {
    type: NodeType.Audio,
    title: '音频',
    icon: AudioOutlined,
    description: '语音、配乐与音效',
    size: [340, 120],
    metadata: { ...empty },
    minimapColor: '#A855F7',
    extra: { resource: mediaResource('audio') },
  },
  {
    type: NodeType.Model3D,
    title: '3D 模型',
    icon: CodepenOutlined,
    description: '上传 3D 模型，或由图文生成',
    size: [320, 320],
    metadata: { ...empty },
    minimapColor: '#0EA5E9',
    extra: { autoOpenPanel: true },
  },
  {
    type: NodeType.Config,
    title: '生成配置',
    icon: SettingOutlined,
    description: '模型、尺寸、数量和输入顺序',
    size: [340, 240],
    metadata: { ...empty, generationMode: 'image' },
    minimapColor: '#60A5FA',
    hasSourceHandle: false,
    showInCreateMenu: false,
  },
  {
    type: NodeType.Merge,
    title: '视频合并',
    icon: MergeCellsOutlined,
    description: '把多段视频按顺序合成一段',
    size: [320, 300],
    metadata: { ...idle },
    minimapColor: '#0EA5E9',
    showInCreateMenu: false,
  },
  {
    type: NodeType.Group,
    title: '组',
    icon: BlockOutlined,
    description: '把一组节点框在一起',
    size: [760, 480],
    metadata: { ...idle },
    minimapColor: '#94A3B8',
  },
  {
    type: NodeType.Shot,
    title: '镜头',
    icon: CameraOutlined,
    description: '分镜的一镜：景别、台词与成片',
    size: [200, 220],
    metadata: { ...idle, shotNumber: 1, shotType: '中景', shotScene: '内景' },
    minimapColor: '#F59E0B',
    showInCreateMenu: false,
  },
  {
    type: NodeType.Character,
    title: '角色',
    icon: UserOutlined,
    description: '角色设定与形象图',
    size: [240, 140],
    metadata: { ...idle, characterName: '', characterDesc: '' },
    minimapColor: '#8B5CF6',
    showInCreateMenu: false,
  },
  {
    type: NodeType.Scene,
    title: '场景',
    icon: EnvironmentOutlined,
    description: '场景设定与场景图',
    size: [220, 180],
    metadata: { ...idle, sceneName: '', sceneDesc: '' },
    minimapColor: '#10B981',
    showInCreateMenu: false,
  },
  {
    type: NodeType.Prop,
    title: '道具',
    icon: GiftOutlined,
    description: '道具设定与道具图',
    size: [240, 140],
    metadata: { ...idle, propName: '', propDesc: '' },
    minimapColor: '#14B8A6',
    showInCreateMenu: false,
  },
];

export const BUILTIN_NODE_TYPES: NodeTypeDefinition[] = BUILTIN_ROWS.map((row) => ({
  type: row.type,
  title: row.title,
  icon: createElement(row.icon),
  description: row.description,
  defaultSize: { width: row.size[0], height: row.size[1] },
  defaultMetadata: row.metadata,
  minimapColor: row.minimapColor,
  keepAspectRatio: () => false,
  hasSourceHandle: row.hasSourceHandle ?? true,
  showInCreateMenu: row.showInCreateMenu ?? true,
  ...row.extra,
}));

registerNodeTypes(BUILTIN_NODE_TYPES);

// The built-in table's defaults even where a plugin has replaced the type.
export function builtinNodeDefaults(type: string): NodeDefaults | undefined {
  const def = BUILTIN_NODE_TYPES.find((d) => d.type === type);
  return def ? defaultsOf(def) : undefined;
}

// The schema subset of the agent tools' arguments and its validator. Only own members count:
// a member named like something every object inherits ("constructor", "toString") is a member
// like any other.

export interface ToolSchema {
  type: string;
  description?: string;
  enum?: readonly string[];
  items?: ToolSchema;
  properties?: Readonly<Record<string, ToolSchema>>;
  required?: readonly string[];
  additionalProperties?: boolean;
}

// A plain object: not null, not a list, and made as JSON makes objects. An object given another
// prototype (a "__proto__" member read as JavaScript) is not one.
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function present(value: Record<string, unknown>, key: string): boolean {
  return Object.hasOwn(value, key) && value[key] !== undefined;
}

// The first error found, or undefined when the value fits.
export function validateToolArguments(schema: ToolSchema, value: unknown, path = ''): string | undefined {
  const label = path || '参数';
  switch (schema.type) {
    case 'string':
      if (typeof value !== 'string') return label + ' 应为 string';
      if (schema.enum && !schema.enum.includes(value)) return label + ' 只能是 ' + schema.enum.join('、') + ' 之一';
      return undefined;
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? undefined : label + ' 应为 number';
    case 'boolean':
      return typeof value === 'boolean' ? undefined : label + ' 应为 boolean';
    case 'array': {
      if (!schema.items) return label + ' 的 schema 缺少 items';
      if (!Array.isArray(value)) return label + ' 应为 array';
      for (let i = 0; i < value.length; i++) {
        const error = validateToolArguments(schema.items, value[i] as unknown, path + '[' + i + ']');
        if (error !== undefined) return error;
      }
      return undefined;
    }
    case 'object':
      return validateObject(schema, value, path, label);
    default:
      return label + ' 不支持的 schema 类型 ' + String(schema.type);
  }
}

function validateObject(schema: ToolSchema, value: unknown, path: string, label: string): string | undefined {
  if (!isPlainObject(value)) return label + ' 应为 object';
  const prefix = path ? path + ' ' : '';
  const properties = schema.properties ?? {};
  for (const key of schema.required ?? []) {
    if (!present(value, key)) return prefix + '缺少 ' + key;
  }
  if (schema.additionalProperties === false) {
    for (const key of Object.keys(value)) {
      if (!Object.hasOwn(properties, key)) return prefix + '不认识的字段 ' + key;
    }
  }
  for (const key of Object.keys(properties)) {
    if (!present(value, key)) continue;
    const error = validateToolArguments(properties[key], value[key], path ? path + '.' + key : key);
    if (error !== undefined) return error;
  }
  return undefined;
}

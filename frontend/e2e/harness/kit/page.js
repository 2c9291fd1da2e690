// A page for the kit's window test: the front end's own kit bridge in the real program,
// registering a few tools of the test's own and naming an account, so an outside agent's calls
// reach them through the real kit. Reports what the bridge's first steps answered.
import { registerTools, setAccount } from '../../../src/agent/kit.ts';
import { ToolError } from '../../../src/agent/tool_result.ts';

const text = {
  type: 'object',
  additionalProperties: false,
  required: ['text'],
  properties: { text: { type: 'string' } },
};
const tools = [
  {
    name: 'echo',
    description: '原样返回参数',
    risk: 'L0',
    input: text,
    handler: async (args) => ({ summary: '已返回「' + args.text + '」', data: args }),
  },
  {
    name: 'no_canvas',
    description: '总说没有打开的画布',
    risk: 'L1',
    input: { type: 'object', properties: {} },
    handler: () => {
      throw new ToolError('NO_OPEN_CANVAS', '现在没有打开的画布');
    },
  },
  {
    name: 'broken',
    description: '处理时出错',
    risk: 'L1',
    input: { type: 'object' },
    handler: async () => {
      throw new Error('处理时出错了');
    },
  },
];

const outcome = (p) =>
  p.then(
    (value) => ({ value: value ?? null }),
    (error) => ({ error: String(error instanceof Error ? error.message : error) }),
  );
const report = {};
report.duplicate = await outcome(registerTools([tools[0], tools[0]]));
report.register = await outcome(registerTools(tools));
report.account = await outcome(setAccount(10086));
document.getElementById('state').textContent = '已注册 ' + tools.length + ' 个工具';
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(report) });

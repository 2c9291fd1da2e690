// Reading an OpenAI-style image answer, and what a video answer names as its video.
import { errorTextOf, UserError } from './errors';
import { isRecord, text } from '../../util/read';

export const NO_IMAGE = '接口没有返回图片，请检查提示词是否触发安全审核或模型是否支持该操作';

// The images of an answer as data URLs or addresses, in answer order.
export function parseImageAnswer(body: unknown): string[] {
  const answer = isRecord(body) ? body : {};
  if (typeof answer.code === 'number' && answer.code !== 0) throw new Error(text(answer.msg) || '请求失败');
  const list = [answer.data, answer.images, answer.results].find(Array.isArray) ?? [];
  const urls = list
    .map((el: unknown) => {
      if (typeof el === 'string') return el;
      if (!isRecord(el)) return '';
      if (text(el.b64_json)) return `data:image/png;base64,${text(el.b64_json)}`;
      return text(el.url);
    })
    .filter((u) => u !== '');
  if (urls.length) return urls;
  const fields = Object.keys(answer).filter((k) => !['code', 'msg', 'error'].includes(k));
  if (fields.length)
    throw new UserError(`接口返回了未知格式的数据（字段：${fields.join('、')}），请检查模型或接口兼容性`);
  throw new UserError(NO_IMAGE);
}

function isVideoAddress(v: unknown): v is string {
  return typeof v === 'string' && (/^https?:\/\//i.test(v) || /\.mp4(?:$|[?#])/i.test(v));
}

export function answerVideoUrl(body: unknown): string | undefined {
  if (!isRecord(body)) return undefined;
  const content = isRecord(body.content) ? body.content : {};
  return [body.video_url, body.result_url, body.url, content.video_url, content.url].find(isVideoAddress);
}

// An answer that may come wrapped as {code, msg, data}.
export function unwrapAnswer(body: unknown, noTask: string): Record<string, unknown> {
  if (body === null || body === undefined || body === '') throw new UserError(noTask);
  if (!isRecord(body)) throw new UserError(noTask);
  if ('code' in body) {
    if (body.code !== 0 && body.code !== '0') throw new UserError(errorTextOf(body) || '请求失败');
    if (!isRecord(body.data)) throw new UserError(noTask);
    return body.data;
  }
  return body;
}

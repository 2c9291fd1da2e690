// Which vendor a model belongs to, for its icon; the first matching row wins.
const ROWS: [string, RegExp, boolean][] = [
  ['quillfen', /quillfen/, false],
  ['claude', /claude|anthropic/, false],
  ['gemini', /gemini|google|imagen|veo|nano[-_ ]?banana/, false],
  ['deepseek', /deepseek/, false],
  ['zhipu', /glm|zhipu|chatglm|cogview|cogvideo/, false],
  ['qwen', /qwen|qwq|tongyi|wanx|wan[0-9.]/, false],
  ['minimax', /minimax|abab/, false],
  ['hailuo', /hailuo/, false],
  ['kimi', /kimi/, false],
  ['moonshot', /moonshot/, true],
  ['doubao', /doubao|seedream|seedance|seededit|skylark/, false],
  ['jimeng', /jimeng|即梦/, false],
  ['hunyuan', /hunyuan|混元/, false],
  ['kling', /kling|可灵/, false],
  ['vidu', /vidu/, false],
  ['wenxin', /ernie|wenxin|文心/, false],
  ['stepfun', /step-|stepfun/, false],
  ['baichuan', /baichuan/, false],
  ['grok', /grok|xai/, true],
  ['openai', /gpt|openai|dall-?e|sora|\bo[134]\b|o[134]-/, true],
  ['mistral', /mistral|mixtral|codestral/, false],
  ['meta', /llama|meta/, false],
  ['flux', /flux|black-forest/, true],
  ['midjourney', /midjourney|\bmj\b/, true],
  ['stability', /stable|stability|sdxl|sd3/, false],
  ['ideogram', /ideogram/, true],
  ['recraft', /recraft/, true],
  ['runway', /runway|gen-?[34]/, true],
  ['luma', /luma|ray-?2|dream[-_ ]?machine/, false],
  ['pika', /pika/, true],
  ['suno', /suno/, true],
  ['elevenlabs', /eleven/, true],
];

export function modelIconKey(bareName: string, label: string): { key: string; mono: boolean } | null {
  const text = `${bareName} ${label}`.toLowerCase();
  for (const [key, re, mono] of ROWS) if (re.test(text)) return { key, mono };
  return null;
}

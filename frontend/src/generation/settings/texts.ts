// The settings panels' own texts.
export const IMAGE_TITLE = '图像设置';
export const VIDEO_TITLE = '视频设置';
export const AUDIO_TITLE = '音频设置';
export const TEXT_TITLE = '文本设置';

export const QUALITY_HEADING = '画质';
export const SIZE_HEADING = '尺寸';
export const CUSTOM_SIZE_HEADING = '自定义尺寸';
export const ALIGN_16 = '16倍数对齐';
export const WIDTH = '宽';
export const HEIGHT = '高';
export const TRANSPARENT_HEADING = '透明背景';
export const NO_TRANSPARENCY = '当前模型不支持透明背景';
export const TRANSPARENCY_NOTE = '开启后生成无背景的透明图像(仅部分模型可用)';
export const COUNT_HEADING = '生成张数';

export const SEED_HEADING = '锁定种子(跨镜一致)';
export const SEED_NOTE = '固定随机种子,同参数复现同一结果——角色/场景锁定后跨镜不变脸';
export const RANDOM_SEED = '随机一个种子';
export const NEGATIVE_HEADING = '负面词(反向提示)';
export const NEGATIVE_NOTE = '描述不希望出现的内容,留空则不启用';
export const NEGATIVE_PLACEHOLDER = '模糊, 变形, 多余手指, 水印, 文字';

export const RESOLUTION_HEADING = '清晰度';
export const RATIO_HEADING = '比例';
export const SECONDS_HEADING = '秒数';
export const SCENE_HEADING = '参考图用途';
export const OUTPUT_HEADING = '输出';
export const GENERATE_AUDIO = '生成声音';
export const ARK_RESOLUTION_HEADING = '分辨率';
export const ARK_DURATION_HEADING = '时长';
export const WATERMARK = '添加水印';

export const VOICE_HEADING = '声音';
export const CUSTOM_VOICE_PLACEHOLDER = '自定义音色 ID(如 CosyVoice 音色、声音复刻结果)';
export const FORMAT_HEADING = '格式';
export const SPEED_HEADING = '语速';
export const INSTRUCTIONS_HEADING = '声音指令';
export const INSTRUCTIONS_PLACEHOLDER = '例如：自然、温暖、适合旁白。';

export const EFFORT_HEADING = '推理强度';

export const value = '模块已加载';

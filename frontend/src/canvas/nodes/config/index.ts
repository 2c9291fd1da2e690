import './config_card.css';
export { ConfigNodeCard, type ConfigNodeCardProps, type ConfigControls } from './ConfigNodeCard';
export * from './config_card';
export * from './placeholders';

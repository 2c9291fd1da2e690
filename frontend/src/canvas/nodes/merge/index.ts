import './merge_card.css';
export { MergeNodeCard, MergeList, type MergeNodeCardProps, type MergeListProps } from './MergeNodeCard';
export * from './merge_inputs';

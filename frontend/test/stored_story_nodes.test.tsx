// Story cards holding any JSON value in any field open and are drawn (see stored_node_fixture).
import { NodeType } from '../src/canvas/types';
import { eachFieldOfEachValue } from './stored_node_fixture';

eachFieldOfEachValue([NodeType.Shot, NodeType.Character, NodeType.Scene, NodeType.Prop]);

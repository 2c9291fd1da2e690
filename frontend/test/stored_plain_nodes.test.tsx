// Text, config, merge and group nodes, and a plugin type not installed, holding any JSON value
// in any field open and are drawn (see stored_node_fixture).
import { NodeType } from '../src/canvas/types';
import { eachFieldOfEachValue } from './stored_node_fixture';

eachFieldOfEachValue([NodeType.Text, NodeType.Config, NodeType.Merge, NodeType.Group, 'acme-widget']);

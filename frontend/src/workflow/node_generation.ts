// The node generation rules the engine reads, as the generation context defines them.
import { buildNodeGenerationContext, buildNodeGenerationInputs } from '../generation/node_context';
import {
  effectiveGenerationParams,
  generationModeOf,
  generationPromptOf,
  hasGenerationSpec,
} from '../generation/node_inputs';
import type { GenerationReader } from './generation_reader';

export const nodeGeneration: GenerationReader = {
  buildNodeGenerationInputs,
  buildNodeGenerationContext,
  hasGenerationSpec,
  generationModeOf,
  generationPromptOf,
  effectiveGenerationParams,
};

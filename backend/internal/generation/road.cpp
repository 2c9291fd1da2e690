/*
 * Binds the road to the units it refers to and builds its gateway from the same home client.
 */
#include "generation/road.h"

#include "base/strings.h"

namespace loomhall::generation {

Road::Road(store::Store& repo, storage::Router& files, library::Library& library,
           const home::Client& home, Timings timings, Limits limits)
    : repo_(repo), files_(files), library_(library), home_(home), gateway_(home, timings, limits) {}

}  // namespace loomhall::generation

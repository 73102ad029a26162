#include "provider/map_data_state.h"

namespace vel {

// Placeholder until prefab generation is wired in: instances keep the children they have.
void MapDataProvider::regeneratePrefabInstance(const std::string& instanceId)
{
    (void)instanceId;
}

} // namespace vel

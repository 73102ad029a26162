#pragma once

namespace vel {

class AgentToolRegistry;

// Registers the assistant's tools in their fixed order, which is also the order of the schemas sent to
// the model.
void registerAgentTools(AgentToolRegistry& registry);

} // namespace vel

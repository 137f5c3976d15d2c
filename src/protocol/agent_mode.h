#pragma once
#include <cstdint>

namespace brackwen::protocol {

// The three agent modes; the numeric values are the mode byte used across the agent.
enum class AgentMode : std::uint8_t { Ask = 0, Agent = 1, Plan = 2 };

}  // namespace brackwen::protocol

#pragma once

// A scripted model turn that only calls one tool, for whole-turn tests.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mock_provider/mock_provider.h"

namespace brackwen::testing::mock {

inline TurnScript tool_call_turn(std::string id, std::string name, const nlohmann::json& arguments) {
    TurnScript turn;
    turn.tool_calls = {{std::move(id), std::move(name), arguments.dump()}};
    turn.finish = "tool_calls";
    return turn;
}

}  // namespace brackwen::testing::mock

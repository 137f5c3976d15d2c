#pragma once

#include <nlohmann/json.hpp>

namespace brackwen::protocol {

// The parsed JSON value every record is read from (keys held in byte order).
using Json = nlohmann::json;

}  // namespace brackwen::protocol

#pragma once

#include <string>
#include <string_view>

namespace brackwen {

// Standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace brackwen

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Little-endian fields of binary Office structures. Callers check that the
// bytes reach far enough first.
namespace brackwen::core::office {

inline std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

}  // namespace brackwen::core::office

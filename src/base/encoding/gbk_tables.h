#pragma once

#include <cstddef>
#include <cstdint>

// Tables generated at build time by tools/gbk-tablegen.
namespace brackwen::gbk_tables {

inline constexpr std::size_t kTwoByteCount = 126 * 190;

// Code point of each two-byte pointer ((lead - 0x81) * 190 + trail offset); 0 when unmapped.
extern const std::uint16_t kTwoByte[kTwoByteCount];

// Four-byte pointers 0..39419 (81308130..8431A439) map to BMP code points in
// runs: from `pointer` on, consecutive pointers give consecutive code points.
struct FourByteRun {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
extern const FourByteRun kFourByteRuns[];
extern const std::size_t kFourByteRunCount;

// Private-use code points that still encode to the two-byte code they had
// before the standard remapped it.
struct EncodeAlias {
    std::uint32_t code_point;
    std::uint32_t pointer;
};
extern const EncodeAlias kEncodeAliases[];
extern const std::size_t kEncodeAliasCount;

}  // namespace brackwen::gbk_tables

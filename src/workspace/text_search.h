#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The editor's workspace search: a plain substring search over the decoded
// text of every text file under a folder, one hit per line at most.
namespace brackwen::workspace {

inline constexpr std::uint64_t kDefaultSearchResults = 200;
inline constexpr std::uint64_t kMaxSearchResults = 2000;
inline constexpr std::size_t kSearchPreviewChars = 240;

struct TextSearchHit {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t column = 0;  // 1 + byte offset in the line as searched
    std::string preview;
};

Result<std::vector<TextSearchHit>> search_text(std::string_view root, std::string_view query,
                                               std::optional<bool> case_sensitive,
                                               std::optional<std::uint64_t> max_results);

std::string to_json_text(const TextSearchHit& hit);

}  // namespace brackwen::workspace

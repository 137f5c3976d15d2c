#pragma once

// Shared by the manifest tests: a strict read of one record from text,
// reduced to its compact dump or its failure text.

#include <string>
#include <string_view>

#include "base/json/json_writer.h"
#include "base/json/strict_pull.h"
#include "core/extension_registry/manifest/manifest_tables.h"

namespace brackwen::manifest_testing {

template <class R>
std::string outcome(std::string_view text) {
    auto result = json::read_strict_record<R>(text);
    if (!result) return "error: " + result.message();
    return json::dump_compact(json::record_to_json(*result));
}

using Reader = std::string (*)(std::string_view);

struct Case {
    Reader read;
    std::string text;
    std::string expected;
};

}  // namespace brackwen::manifest_testing

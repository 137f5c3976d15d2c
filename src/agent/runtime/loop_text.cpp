#include "agent/runtime/loop_text.h"

#include "agent/runtime/runtime_records.h"
#include "agent/tools/path_helpers.h"
#include "base/encoding/utf8.h"

namespace brackwen::runtime {

std::string build_assistant_preview(std::string_view text) {
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    auto cut = tools::truncate_chars(valid, 4000);
    if (cut.truncated) cut.text += "...[truncated]";
    try {
        return compact_json(Json(cut.text));
    } catch (const std::exception&) {
        return "\"[unserializable]\"";
    }
}

}  // namespace brackwen::runtime

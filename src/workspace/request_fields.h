#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::workspace {

// Reads the fields of a request record sent as a JSON object, or, where the
// record allows it, as an array of its values in declared order. Failures
// read like the record decoder's: "missing field `path`", "invalid type:
// integer `5`, expected a string".
class RequestFields {
  public:
    // `record` names the record in messages ("struct PathNameRequest");
    // `keys` are its fields in order.
    static Result<RequestFields> open(const nlohmann::json& value, std::string_view record,
                                      std::vector<std::string_view> keys, bool array_form);

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;

  private:
    const nlohmann::json* find(std::string_view key) const;

    const nlohmann::json* value_ = nullptr;
    std::vector<std::string_view> keys_;
};

// The decoder's description of a value: "integer `5`", "string \"x\"".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace brackwen::workspace

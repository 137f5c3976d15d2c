#pragma once

// Loading a plugin manifest file and the content rules it must pass before
// the plugin manager trusts it: identifier shapes, unique ids per list,
// resolved cross-references, safe relative paths, declared programs and the
// Agent tool input schemas with their task placeholders. The first failing
// rule decides; the record itself is returned unchanged.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/extension_registry/manifest/manifest.h"

namespace brackwen::core::manifest {

// The largest manifest file that is read (4 MiB; that many bytes pass).
inline constexpr std::uint64_t kMaxManifestBytes = 4u * 1024u * 1024u;

// Reads `path` (a regular file, opened without blocking, at most 4 MiB of
// UTF-8), reads it strictly and applies every content rule in order.
// Messages: "Unable to read extension manifest {path}: {cause}", "Unable to
// parse extension manifest {path}: {cause}", "Invalid extension manifest
// {path}: {rule message}".
Result<ExtensionManifest> load_extension_manifest(const std::filesystem::path& path);

// Every content rule of a manifest that was read; the rule's own message.
Status validate_extension_manifest(const ExtensionManifest& manifest);

// The shared rules; each names the failing field by `label`.
Status check_plugin_id(std::string_view label, std::string_view value);
Status check_not_empty(std::string_view label, std::string_view value);
Status check_safe_relative_path(std::string_view label, std::string_view value);

// The Agent tool rules: the schema yields its declared property names.
Result<std::set<std::string>> check_agent_tool_input_schema(const std::optional<Json>& schema);
Status check_agent_tool_input_property_name(std::string_view name);
Status check_agent_tool_input_property(std::string_view name, const Json& property);
Status check_agent_tool_input_value_type(std::string_view name, std::string_view type, const Json& value,
                                         std::string_view label);
Status check_agent_tool_task(const TaskContribution& task, const std::set<std::string>& declared);
Status check_agent_tool_task_placeholders(std::string_view text, const std::set<std::string>& declared);

}  // namespace brackwen::core::manifest

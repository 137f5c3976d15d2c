// Prints every workspace tool schema and the delegate_subagents schema as one
// JSON object keyed by tool name, for the validator check in Node.
#include <iostream>

#include "agent/tools/tool_schemas.h"
#include "agent/tools/tool_registry.h"
#include "base/json/json_writer.h"

int main() {
    brackwen::protocol::Json all = brackwen::protocol::Json::object();
    for (const auto& spec : brackwen::tools::kWorkspaceTools)
        all[std::string(spec.name)] = brackwen::tools::native_tool_schema(spec.name);
    all["delegate_subagents"] = brackwen::tools::delegate_subagents_schema();
    std::cout << brackwen::json::dump_compact(all) << "\n";
    return 0;
}

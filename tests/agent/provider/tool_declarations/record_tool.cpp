// Records one verdict in the user directory's capability cache, as a second
// program would: `tool-transport-record <model> [rounds]`.
#include <cstdlib>
#include <iostream>
#include <string>

#include "agent/provider/tool_transport/capability_cache.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    brackwen::provider::ToolTransportTarget target;
    target.provider_id = "provider";
    target.model = argv[1];
    for (int i = 0; i < rounds; ++i) {
        const auto status = brackwen::provider::record_tool_transport_capability(
            target, brackwen::protocol::ToolTransportCapability::NativeCertified);
        if (!status) {
            std::cerr << status.message() << "\n";
            return 1;
        }
    }
    return 0;
}

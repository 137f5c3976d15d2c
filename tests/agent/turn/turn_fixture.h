/*
 * Provides the shared setup for turn tests: a mock provider on the loopback address, a temporary
 * home directory and a request that is ready to send. The constructor links the parts by pointer,
 * from turn_services to provider_options to dialect, so a test can alter the dialect or options
 * after construction and the next turn uses the change. RecordingHandle stands in for the
 * application side and keeps what the turn emits.
 */
#pragma once

// A turn against the loopback mock provider with a temporary user directory.

#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider/provider_request.h"
#include "protocol/chat_request.h"
#include "agent/turn/send_task.h"
#include "base/app_handle.h"
#include "env_guard.h"
#include "mock_provider/mock_provider.h"
#include "temp_dir.h"

namespace brackwen::turn_testing {

namespace mock = brackwen::testing::mock;

inline const char* kApiKey = "sk-turn-secret-0123";

// Records every payload; optionally fails every send.
class RecordingHandle final : public AppHandle {
  public:
    // Stores the event before throwing, so a failed send still shows up in the snapshot. Names and
    // payloads grow together and share the same index.
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        names.emplace_back(event);
        payloads.push_back(std::move(payload));
        if (fail) throw std::runtime_error("no web view");
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
    // Returns a copy made under the lock, so it can be read while another thread is still
    // emitting.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return payloads;
    }
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::string> payloads;
    bool fail = false;
};

class TurnFixture {
  public:
    TurnFixture() {
        // Points the program at the temporary home and keeps proxy settings of the machine from
        // diverting requests meant for the mock.
        env.set("BRACKWEN_HOME", home.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
        dialect = provider::default_provider_dialect();
        provider_options.dialect = &dialect;
        // Keeps tests that trigger retries short.
        provider_options.base_retry_delay = std::chrono::milliseconds(10);
        turn_services.provider = &provider_options;
    }

    // "" chat completions, "openai-responses", "anthropic".
    protocol::AiChatRequest request(const std::string& provider_type = "",
                                    const std::string& session = "s-1") {
        protocol::AiChatRequest r;
        r.session_id = session;
        r.message = "Say hello";
        r.locale = "en-US";
        r.mode = "ask";
        // Padded on purpose, so turns built from this request start with an untrimmed stream id.
        r.stream_id = " stream-1 ";
        r.config.mode = "user_key";
        r.config.base_url = mock.base_url();
        r.config.api_key = kApiKey;
        r.config.model = "mock-model";
        protocol::AiConfiguredProviderConfig entry;
        entry.id = "p1";
        if (!provider_type.empty()) entry.type = provider_type;
        r.config.providers.push_back(entry);
        return r;
    }

    std::string debug_log() const;

    // Members are destroyed in reverse order, so the environment guard goes before the directory
    // it refers to.
    testing::TempDir home{"brackwen-turn"};
    testing::EnvGuard env;
    mock::MockProvider mock;
    provider::ProviderDialect dialect;
    provider::ProviderExchangeOptions provider_options;
    turn::TurnServices turn_services;
};

// Gives an empty string when no log has been written.
inline std::string TurnFixture::debug_log() const {
    std::ifstream in(home.path() / "logs" / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace brackwen::turn_testing

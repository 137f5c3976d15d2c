#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/provider/provider_dialect.h"

namespace brackwen::provider::testing {

// A small stream reader for the exchange's own tests, in a dialect table whose
// request writers are the real ones. A payload {"t": text} gives a
// Text delta, {"r": text} a Reasoning delta, {"b": true} a boundary; the
// three dialects' usual text and reasoning events are understood too, so
// that the mock provider's turns can be read. Anything else that is JSON
// gives nothing; a payload that is not JSON fails like the real decoder.
// Every payload seen is recorded.
class TestCodec {
  public:
    TestCodec();
    const ProviderDialect& codec() const { return codec_; }
    std::vector<std::string> payloads() const;
    void clear();
    // Text returned for a complete response without deltas, when set.
    std::string whole_text;

  private:
    ProviderDialect codec_;
    mutable std::mutex mutex_;
    std::vector<std::string> payloads_;
};

}  // namespace brackwen::provider::testing

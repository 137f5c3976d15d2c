// libFuzzer target over the extension manifest reader: a text that reads
// must fail with "trailing characters" once a byte follows it, and its
// written form must read back to the same record and write the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/extension_registry/manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mf = brackwen::core::manifest;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = mf::read_extension_manifest(text);
    if (!manifest) return 0;

    auto extended = mf::read_extension_manifest(std::string(text) + "x");
    if (extended || extended.message().rfind("trailing characters at line ", 0) != 0) std::abort();

    const std::string written = mf::extension_manifest_text(*manifest);
    auto again = mf::read_extension_manifest(written);
    if (!again || !(*again == *manifest)) std::abort();
    if (mf::extension_manifest_text(*again) != written) std::abort();
    return 0;
}

// The capability cache in a temporary user directory: reading, keys,
// recording, the written bytes, failures that root cannot bypass, and
// several programs recording at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent/provider/tool_transport/capability_cache.h"
#include "base/os_error.h"
#include "base/user_dir.h"
#include "golden.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

namespace fs = std::filesystem;
using protocol::ToolTransportCapability;
using testing::read_file_contents;
using testing::write_file_contents;

constexpr auto kNative = ToolTransportCapability::NativeCertified;
constexpr auto kUnsupported = ToolTransportCapability::Unsupported;

// Google Test builds a new fixture object for each test, so each one starts with its own user
// directory and sees no entries recorded by another. The lookup and record functions take no path;
// BRACKWEN_HOME is what leads them to file().
class CapabilityCache : public ::testing::Test {
  protected:
    CapabilityCache() { env_.set("BRACKWEN_HOME", home_.str()); }

    // Spells out the location the library must use. Tests that write here and then call lookup
    // would find nothing if the two paths drifted apart.
    fs::path file() const { return home_ / "capabilities" / "tool-transports.json"; }
    void write_cache(const std::string& text) { write_file_contents(file(), text); }
    std::string cache_text() const { return read_file_contents(file()); }

    // The defaults give one common key (chat dialect, deepseek, no model id), so a test states
    // just the part it varies. The parameter order is not the member order: the braces below fill
    // provider id, model id, dialect and model.
    static ToolTransportTarget target(std::string model, ProviderApiKind kind = ProviderApiKind::OpenAiChat,
                                      std::optional<std::string> provider = "deepseek",
                                      std::optional<std::string> model_id = std::nullopt) {
        return {std::move(provider), std::move(model_id), kind, std::move(model)};
    }

    // Unwraps two layers: a failed read is reported as a test failure, while a readable cache
    // without a match gives nullopt. Tests that expect an error call
    // lookup_tool_transport_capability directly instead.
    std::optional<ToolTransportCapability> lookup(const ToolTransportTarget& t) {
        auto found = lookup_tool_transport_capability(t);
        EXPECT_TRUE(found.ok()) << found.message();
        return found.ok() ? *found : std::nullopt;
    }

    // Parses the file again on each call and keeps the stored order, so comparing the result
    // checks positions as well as content. A failed read is reported and gives an empty list.
    std::vector<std::string> models_in_file() {
        auto cache = read_tool_transport_cache(file());
        EXPECT_TRUE(cache.ok()) << cache.message();
        std::vector<std::string> models;
        if (cache.ok())
            for (const auto& e : cache->entries)
                models.push_back(e.model);
        return models;
    }

    // Declared before env_ because the constructor takes the path from it, and because members are
    // destroyed in reverse order: the guard goes first, while the directory still exists.
    testing::TempDir home_;
    testing::EnvGuard env_;
};

// Recorded times come from the clock and would never equal a golden file. `"probedAtMs": 1712`
// becomes `"probedAtMs": 0`; the pattern needs exactly one space after the colon, so a change in
// the written spacing would leave the times in place.
std::string mask_times(const std::string& text) {
    return std::regex_replace(text, std::regex(R"("probedAtMs": [0-9]+)"), R"("probedAtMs": 0)");
}

TEST_F(CapabilityCache, FirstRecordingCreatesTheFolderAndFile) {
    // A missing file means no verdict, not an error. The next check makes sure that a mere lookup
    // creates no folder.
    EXPECT_EQ(lookup(target("deepseek-chat")), std::nullopt);
    EXPECT_FALSE(fs::exists(home_ / "capabilities"));

    // Read before the first recording, so the stored time can be equal to it, within the same
    // millisecond, but not smaller.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(record_tool_transport_capability(target("  DeepSeek-Chat "), kNative).ok());
    // The provider id is a space and U+3000, the ideographic space, so it is blank by Unicode
    // rules and not just by ASCII ones. The model id has blanks of both ends to trim. The golden
    // pins how both are stored.
    ASSERT_TRUE(
        record_tool_transport_capability(
            target("claude-x", ProviderApiKind::AnthropicMessages, " \u3000", "  model-1\t"), kUnsupported)
            .ok());
    const auto cache = read_tool_transport_cache(file());
    ASSERT_TRUE(cache.ok()) << cache.message();
    ASSERT_EQ(cache->entries.size(), 2u);
    EXPECT_GE(cache->entries[0].probed_at_ms, static_cast<std::uint64_t>(before));
    testing::expect_tool_golden("cache/two-entries.json", mask_times(cache_text()));
    EXPECT_EQ(lookup(target("deepseek-chat")), kNative);
    // Ordinary file, not a temporary leftover beside it.
    std::vector<std::string> names;
    // The iteration order is unspecified, which does no harm here because exactly one name is
    // accepted.
    for (const auto& item : fs::directory_iterator(home_ / "capabilities"))
        names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tool-transports.json"});
}

// Recording normalises the target before storing it and lookup normalises its own target in the
// same way; the stored text itself is then compared as it stands. Each lookup below changes one
// part of the key.
TEST_F(CapabilityCache, KeysNormaliseModelAndIdsButCompareStoredTextsExactly) {
    ASSERT_TRUE(record_tool_transport_capability(target("GPT-4o"), kNative).ok());
    // Same key: letter case and surrounding white space of the model, ids
    // with blanks around them.
    EXPECT_EQ(lookup(target(" gpt-4O\n")), kNative);
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiChat, "\tdeepseek ")), kNative);
    // Other dialect, provider id or model id: no verdict.
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiResponses)), std::nullopt);
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiChat, "other")), std::nullopt);
    // An absent provider id is a key value of its own, not a wildcard, so it does not find the
    // entry stored for deepseek.
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiChat, std::nullopt)), std::nullopt);
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiChat, "deepseek", "m1")), std::nullopt);
    // Only ASCII letters are lower-cased.
    ASSERT_TRUE(record_tool_transport_capability(target("ÄModel"), kUnsupported).ok());
    // In "ÄModel" the M is lowered and the Ä keeps its bytes, giving "Ämodel". The order also
    // shows that a new key is appended after the existing entries.
    EXPECT_EQ(models_in_file(), (std::vector<std::string>{"gpt-4o", "Ämodel"}));

    // Blank and absent ids are one key (null).
    EXPECT_TRUE(same_capability_cache_key(
        build_capability_cache_entry(target("m", ProviderApiKind::OpenAiChat, "  "), kNative, 1),
        build_capability_cache_entry(target("m", ProviderApiKind::OpenAiChat, std::nullopt), kUnsupported,
                                     2)));
    // Verdict and time are the same on both sides here, so only the id can make the keys differ.
    // In the pair above verdict and time differ and the keys are still equal, which shows that
    // neither belongs to the key.
    EXPECT_FALSE(same_capability_cache_key(
        build_capability_cache_entry(target("m", ProviderApiKind::OpenAiChat, ""), kNative, 1),
        build_capability_cache_entry(target("m", ProviderApiKind::OpenAiChat, "x"), kNative, 1)));
    // The provider id is wrapped in U+00A0 and U+2003, a no-break space and an em space, and both
    // are trimmed to leave "p". The blank model id turns into nullopt, and the time is passed
    // through unchanged.
    const auto entry = build_capability_cache_entry(
        target(" M ", ProviderApiKind::AnthropicMessages, "\u00a0p\u2003", " "), kNative, 7);
    EXPECT_EQ(entry.provider_id, "p");
    EXPECT_EQ(entry.model_id, std::nullopt);
    EXPECT_EQ(entry.api_kind, "anthropicMessages");
    EXPECT_EQ(entry.model, "m");
    EXPECT_EQ(entry.probed_at_ms, 7u);
}

// The unknown members "extra" and "note" are ignored. The last entry is written as an array of its
// fields in order, with the verdict as an object of one key; its time is 2^64 - 1, the largest
// value a u64 holds, so reading must not go through a signed or floating type.
TEST_F(CapabilityCache, HandWrittenFilesReadAsThePartsSay) {
    // Upper-case stored model never matches; absent and null providerId read
    // alike; jsonModeCertified reads as unsupported.
    write_cache(R"({"version":1,"extra":true,"entries":[
        {"modelId":null,"apiKind":"openaiChat","model":"GPT-4O","capability":"nativeCertified","probedAtMs":1},
        {"providerId":null,"apiKind":"openaiChat","model":"gpt-4o","capability":"jsonModeCertified","probedAtMs":2,"note":"x"},
        {"providerId":"p","apiKind":"openaiChat","model":"   ","capability":"nativeCertified","probedAtMs":3},
        {"providerId":"p","apiKind":"openaiChat","model":"","capability":"nativeCertified","probedAtMs":3},
        [null,null,"openaiResponses","o1",{"nativeCertified":null},18446744073709551615]
    ]})");
    // Two stored models differ only in case and carry different verdicts. Getting the second one
    // proves that "GPT-4O" was passed over; a comparison blind to case could return
    // nativeCertified.
    EXPECT_EQ(lookup(target("gpt-4o", ProviderApiKind::OpenAiChat, std::nullopt)), kUnsupported);
    EXPECT_EQ(lookup(target("o1", ProviderApiKind::OpenAiResponses, std::nullopt)), kNative);
    // A blank model is never matched.
    EXPECT_EQ(lookup(target("  ", ProviderApiKind::OpenAiChat, "p")), std::nullopt);

    // The next recording drops the blank entries, writes null ids and
    // "unsupported" for the old jsonModeCertified.
    ASSERT_TRUE(
        record_tool_transport_capability(target("new", ProviderApiKind::OpenAiChat, std::nullopt), kNative)
            .ok());
    testing::expect_tool_golden("cache/rewritten.json", mask_times(cache_text()));
}

// A verdict for a known key overwrites that entry at its index. Order and neighbours must survive,
// which is why the middle one of three is replaced.
TEST_F(CapabilityCache, SecondVerdictReplacesInPlace) {
    for (const char* model : {"a", "b", "c"})
        ASSERT_TRUE(record_tool_transport_capability(target(model), kNative).ok());
    auto first = read_tool_transport_cache(file());
    ASSERT_TRUE(first.ok());
    // Times have millisecond resolution. Without the pause both recordings could fall into the
    // same millisecond and the strict comparison below would fail now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // "B" is lowered to "b" and so hits index 1 instead of adding a fourth entry.
    ASSERT_TRUE(record_tool_transport_capability(target("B"), kUnsupported).ok());
    auto second = read_tool_transport_cache(file());
    ASSERT_TRUE(second.ok());
    // Asserted, not just expected, because the lines below index into the entries and need all
    // three to be there.
    ASSERT_EQ(models_in_file(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second->entries[1].capability, kUnsupported);
    EXPECT_GT(second->entries[1].probed_at_ms, first->entries[1].probed_at_ms);
    // Compares whole entries, so a neighbour that was given a new time would fail too.
    EXPECT_EQ(second->entries[0], first->entries[0]);
    EXPECT_EQ(second->entries[2], first->entries[2]);
}

// An unknown version is not an error: the file counts as an empty cache. The entry for "m" would
// match by its key, yet gives no verdict, and the next recording starts from nothing, so "m" is
// gone afterwards and version 1 is written.
TEST_F(CapabilityCache, OtherVersionsAreEmptyAndGetRewritten) {
    write_cache(
        R"({"version":2,"entries":[{"apiKind":"openaiChat","providerId":"deepseek","model":"m","capability":"nativeCertified","probedAtMs":1}]})");
    EXPECT_EQ(lookup(target("m")), std::nullopt);
    ASSERT_TRUE(record_tool_transport_capability(target("n"), kUnsupported).ok());
    auto cache = read_tool_transport_cache(file());
    ASSERT_TRUE(cache.ok());
    EXPECT_EQ(cache->version, 1u);
    EXPECT_EQ(models_in_file(), std::vector<std::string>{"n"});
}

// In contrast to an unknown version, text that does not parse makes lookup and recording fail with
// the same message. Recording has to stop before it writes, so the bytes on disk stay as they
// were.
TEST_F(CapabilityCache, DamagedFilesFailAndAreNeverRewritten) {
    // Stops where the verdict belongs, with entry, list and root still open. Each case that uses
    // it adds the verdict, perhaps a time, and the closing `}]}`.
    const std::string entry_head =
        R"({"version":1,"entries":[{"apiKind":"openaiChat","model":"m","capability":)";
    // The messages hold just the part after the common prefix. Lines and columns count from 1 and
    // name the offending character: in `{"version":1,"entries":[]} x` the root closes at column
    // 26, the space is 27 and the x is 28. Empty text is reported at column 0.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {entry_head + R"("nativeCertified","probedAtMs":5.0}]})",
         "invalid type: floating point `5.0`, expected u64"},
        {entry_head + R"("nativeCertified","probedAtMs":-1}]})", "invalid value: integer `-1`, expected u64"},
        {entry_head + R"("supported","probedAtMs":1}]})",
         "unknown variant `supported`, expected one of `nativeCertified`, `jsonModeCertified`, "
         "`unsupported`"},
        {entry_head + R"("nativeCertified"}]})", "missing field `probedAtMs`"},
        {R"({"version":1,"entries":[{"apiKind":"a","apiKind":"b"}]})", "duplicate field `apiKind`"},
        {R"({"entries":[]})", "missing field `version`"},
        {R"({"version":1})", "missing field `entries`"},
        {R"({"version":1,"version":1,"entries":[]})", "duplicate field `version`"},
        {R"({"version":1,"entries":{}})", "invalid type: map, expected a sequence"},
        {R"({"version":-3,"entries":[]})", "invalid value: integer `-3`, expected u32"},
        {R"("cache")", "invalid type: string \"cache\", expected struct ToolTransportCapabilityCache"},
        {R"([1])", "invalid length 1, expected struct ToolTransportCapabilityCache with 2 elements"},
        {R"([1,[],0])", "invalid length 3, expected fewer elements in array"},
        {R"({"version":1,"entries":[1]})",
         "invalid type: integer `1`, expected struct ToolTransportCapabilityCacheEntry"},
        {"{\"version\":1,\n\"entries\":[}", "expected value at line 2 column 12"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"version":1,"entries":[]} x)", "trailing characters at line 1 column 28"},
    };
    for (const auto& c : cases) {
        write_cache(c.text);
        const std::string expected = "tool-transports.json is not valid JSON: " + c.message;
        auto found = lookup_tool_transport_capability(target("m"));
        ASSERT_FALSE(found.ok()) << c.text;
        EXPECT_EQ(found.message(), expected) << c.text;
        // Uses a valid target, so the failure can only come from the existing file.
        const auto recorded = record_tool_transport_capability(target("m"), kNative);
        ASSERT_FALSE(recorded.ok());
        EXPECT_EQ(recorded.message(), expected);
        EXPECT_EQ(cache_text(), c.text);
    }
    // Positional form of the root reads like the object form.
    write_cache(
        R"([1,[{"apiKind":"openaiChat","providerId":"deepseek","model":"m","capability":"unsupported","probedAtMs":1}]])");
    // The root array holds the version first and the entries second. The two length cases above
    // show that one element is too few and three are too many.
    EXPECT_EQ(lookup(target("m")), kUnsupported);
    // Text that is not UTF-8 cannot be read.
    write_cache("{\"version\":1,\"entries\":[]}\xff");
    // The byte 0xff cannot occur in UTF-8. The JSON before it is complete, so the message shows
    // that the encoding is checked first: it reports a failed read, not invalid JSON or trailing
    // characters.
    auto found = lookup_tool_transport_capability(target("m"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), "Unable to read tool-transports.json: stream did not contain valid UTF-8");
}

// The stages share the path home_/capabilities, so each one removes its obstacle before the next
// is set up. Keep that order when adding a stage.
TEST_F(CapabilityCache, StructuralFailures) {
    // A directory where the file should be.
    fs::create_directories(file());
    auto found = lookup_tool_transport_capability(target("m"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), "Unable to read tool-transports.json: " + os_error_text(EISDIR));
    // Recording reads the existing cache first, so it fails with the very message of the lookup
    // and leaves the directory alone.
    auto recorded = record_tool_transport_capability(target("m"), kNative);
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.message(), found.message());
    EXPECT_TRUE(fs::is_directory(file()));
    fs::remove_all(home_ / "capabilities");

    // A dangling link named capabilities reads as no file and cannot be made.
    fs::create_symlink(home_ / "nowhere", home_ / "capabilities");
    EXPECT_EQ(lookup(target("m")), std::nullopt);
    recorded = record_tool_transport_capability(target("m"), kNative);
    ASSERT_FALSE(recorded.ok());
    // Only the start and the end of the message are checked; the system's own text between them is
    // left open.
    EXPECT_TRUE(recorded.message().starts_with("Unable to create tool transport capabilities directory: "))
        << recorded.message();
    EXPECT_TRUE(recorded.message().ends_with(")")) << recorded.message();
    // Creating the folder must not follow the link and make its target.
    EXPECT_FALSE(fs::exists(home_ / "nowhere"));
    fs::remove(home_ / "capabilities");

    // A regular file named capabilities.
    write_file_contents(home_ / "capabilities", "x");
    // ENOTDIR is reported as an error, while the missing file behind the dangling link above
    // counted as an empty cache. Only a file that is absent may be read as no verdict.
    found = lookup_tool_transport_capability(target("m"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), "Unable to read tool-transports.json: " + os_error_text(ENOTDIR));
    fs::remove(home_ / "capabilities");

    // The file is a dangling link: reading sees no file; the write replaces
    // the link's target, as every user-directory write does.
    fs::create_directories(home_ / "capabilities");
    fs::create_symlink(home_ / "capabilities" / "elsewhere.json", file());
    EXPECT_EQ(lookup(target("m")), std::nullopt);

    // No user directory at all: the user directory's message unchanged.
    testing::EnvGuard none;
    // All three variables are cleared, so that none of them can supply a user directory. This
    // guard is local and is destroyed before the fixture's env_, so the two unwind in reverse
    // order.
    none.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    found = lookup_tool_transport_capability(target("m"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), kUserDirectoryUnresolved);
    recorded = record_tool_transport_capability(target("m"), kNative);
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.message(), kUserDirectoryUnresolved);
}

// The threads only start child programs and wait for them; the contention is between processes,
// where a lock held in memory would not help.
TEST_F(CapabilityCache, ProgramsRecordingAtOnceLeaveAValidFile) {
    const std::string program = std::string(BRACKWEN_BINARY_DIR) + "/bin/tests/tool-transport-record";
    for (int round = 0; round < 3; ++round) {
        // Sized in advance, so each thread writes to its own element and nothing is reallocated
        // meanwhile. That is why no lock is needed.
        std::vector<testing::ProcessOutcome> outcomes(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the loop goes on changing it while threads
            // run. The references stay valid because all threads are joined within the same round.
            threads.emplace_back([&, i] {
                testing::ProcessSpec spec;
                spec.program = program;
                spec.args = {"model-" + std::to_string(round) + "-" + std::to_string(i), "5"};
                // Passed explicitly, so that all 24 processes of the three rounds work on this
                // fixture's file.
                spec.env["BRACKWEN_HOME"] = home_.str();
                spec.timeout = std::chrono::seconds(60);
                outcomes[i] = testing::run_process(spec);
            });
        }
        // The outcomes may be read only after the joins, which also make the threads' writes
        // visible here.
        for (auto& t : threads)
            t.join();
        for (const auto& o : outcomes) {
            EXPECT_EQ(o.exit_code, 0) << o.err << o.spawn_error;
        }
        // Last writer wins, so entries may be lost, but the file is whole.
        const auto cache = read_tool_transport_cache(file());
        ASSERT_TRUE(cache.ok()) << cache.message();
        // Checks for at least one entry rather than eight, since a writer may overwrite what
        // another just added. The file is kept between rounds, so later rounds start from existing
        // entries.
        EXPECT_FALSE(cache->entries.empty());
    }
}

}  // namespace
}  // namespace brackwen::provider

// The host-bound side of the bridge: what a page's message is read as, what
// of a broken one can still be answered, and how often a bad one is logged.

#include "app/envelope_check.h"

#include "app/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwen::app {
namespace {

std::string deep(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

const std::string kHead = R"({"t":"invoke","tok":"k","label":"main",)";

TEST(EnvelopeCheck, SoundEnvelopesPass) {
    const auto reading = read_envelope(kHead + R"("id":7,"cmd":"c","args":{"a":[1,2]}})");
    const auto* envelope = std::get_if<Envelope>(&reading);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->id, 7u);
    EXPECT_EQ(envelope->command, "c");
    EXPECT_EQ(envelope->args, nlohmann::json::parse(R"({"a":[1,2]})"));
    EXPECT_EQ(envelope->token, "k");
    // Notices from the relay carry no id.
    EXPECT_TRUE(std::holds_alternative<Envelope>(read_envelope(R"({"t":"ready","tok":"k","label":"main"})")));
    // Nesting up to the cap is still a value.
    EXPECT_TRUE(std::holds_alternative<Envelope>(
        read_envelope(kHead + R"("id":1,"cmd":"c","args":{"v":)" + deep(510) + "}}")));
}

TEST(EnvelopeCheck, RefusalsKeepWhatCanBeAnswered) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> id;
        std::string message_start;
    };
    const Case cases[] = {
        {"too deep", kHead + R"("id":3,"cmd":"c","args":)" + deep(600'000) + "}", "3",
         "Invalid bridge message: recursion limit exceeded"},
        {"id after the deep part", R"({"t":"invoke","args":)" + deep(5000) + R"(,"id":4})", "4",
         "Invalid bridge message: recursion limit exceeded"},
        {"lone surrogate", kHead + R"("id":5,"cmd":"c","args":{"s":"\ud800"}})", "5",
         "Invalid bridge message: unexpected end of hex escape"},
        {"lone trailing surrogate", kHead + R"("id":55,"cmd":"c","args":{"s":"\udc00"}})", "55",
         "Invalid bridge message: lone leading surrogate"},
        {"cut short", kHead + R"("id":6,"cmd":"c)", "6", "Invalid bridge message: "},
        {"cmd a number", kHead + R"("id":7,"cmd":1})", "7", "Invalid bridge message: `cmd`"},
        {"id a string", kHead + R"("id":"x-8","cmd":"c"})", R"("x-8")", "Invalid bridge message: `id`"},
        {"id negative", kHead + R"("id":-9,"cmd":"c"})", "-9", "Invalid bridge message: `id`"},
        {"no token", R"({"t":"invoke","label":"main","id":10,"cmd":"c"})", "10",
         "Invalid bridge message: `tok`"},
        {"no type", R"({"id":11,"cmd":"c","tok":"k","label":"main"})", "11", "Invalid bridge message: `t`"},
        {"id an object", kHead + R"("id":{"n":1},"cmd":"c"})", std::nullopt, "Invalid bridge message: `id`"},
        {"not an object", "[1]", std::nullopt, "Invalid bridge message: not an object"},
        {"not JSON", "hello", std::nullopt, "Invalid bridge message: "},
        {"id nested only", R"({"a":{"id":12},"b":[)", std::nullopt, "Invalid bridge message: "},
        {"id a long string", R"({"id":")" + std::string(200, 'x') + R"(",)", std::nullopt,
         "Invalid bridge message: "},
        {"id with an escape", R"({"id":"a\"b",)", std::nullopt, "Invalid bridge message: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_envelope(c.text);
        const auto* refused = std::get_if<RefusedEnvelope>(&reading);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->id_json, c.id);
        EXPECT_EQ(refused->message.rfind(c.message_start, 0), 0u) << refused->message;
    }
    // The token and label of a broken message still say which page sent it.
    const auto broken = read_envelope(kHead + R"("id":1,"args":)" + deep(1000) + "}");
    const auto& refused = std::get<RefusedEnvelope>(broken);
    EXPECT_EQ(refused.token, "k");
    EXPECT_EQ(refused.label, "main");
    EXPECT_EQ(refusal_reply("7", "no \"good\""), R"({"t":"reply","id":7,"ok":false,"e":"no \"good\""})");
}

// A refused message of a known page is always answered: by the error reply
// of its id, or by the refusal event when no id can carry the answer.
TEST(EnvelopeCheck, EveryRefusalIsAnswered) {
    struct Case {
        std::string name;
        std::string text;
        std::string answer;
    } cases[] = {
        {"usable id", kHead + R"("id":3,"cmd":1})",
         R"({"t":"reply","id":3,"ok":false,"e":"Invalid bridge message: `cmd` must be a non-empty string"})"},
        {"no id", kHead + R"("cmd":"c"})",
         R"({"t":"event","name":"brackwen://bridge/refused","payload":{"message":"Invalid bridge message: `id` must be an unsigned integer"}})"},
        {"id an object", kHead + R"("id":{"n":1},"cmd":"c"})",
         R"({"t":"event","name":"brackwen://bridge/refused","payload":{"message":"Invalid bridge message: `id` must be an unsigned integer"}})"},
        {"id null", kHead + R"("id":null,"cmd":"c"})",
         R"({"t":"event","name":"brackwen://bridge/refused","payload":{"message":"Invalid bridge message: `id` must be an unsigned integer"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_envelope(c.text);
        const auto* refused = std::get_if<RefusedEnvelope>(&reading);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refusal_answer(*refused), c.answer);
    }
    // A message too broken to name its id still gets the event, its reason
    // escaped as JSON.
    const auto broken = read_envelope(R"({"t":"invoke","tok":"k","label":"main","args":)" + deep(5000) + "}");
    const auto answer = nlohmann::json::parse(refusal_answer(std::get<RefusedEnvelope>(broken)));
    EXPECT_EQ(answer.at("name"), kBridgeRefusedEvent);
    EXPECT_EQ(answer.at("payload").at("message").get<std::string>().rfind("Invalid bridge message: ", 0), 0u);
}

// Arguments sent ahead in parts: read as the call's arguments once the call
// comes, each call's own, within one bound for all parts waiting.
TEST(EnvelopeCheck, ArgumentsSentInPartsAreTheCallsArguments) {
    const auto part = read_envelope(R"({"t":"part","id":9,"text":"{\"contents\":\"a\u00e9","tok":"k","label":"main"})");
    const auto* piece = std::get_if<Envelope>(&part);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->type, "part");
    EXPECT_EQ(piece->id, 9u);
    EXPECT_EQ(piece->text, "{\"contents\":\"a\xc3\xa9");
    const auto call = read_envelope(kHead + R"("id":9,"cmd":"write","argsParts":true})");
    ASSERT_TRUE(std::get<Envelope>(call).args_in_parts);
    EXPECT_FALSE(std::get<Envelope>(read_envelope(kHead + R"("id":9,"cmd":"write","args":{}})")).args_in_parts);
    // A part needs an id and a text.
    EXPECT_TRUE(std::holds_alternative<RefusedEnvelope>(read_envelope(R"({"t":"part","id":9,"tok":"k","label":"main"})")));
    EXPECT_TRUE(std::holds_alternative<RefusedEnvelope>(read_envelope(R"({"t":"part","text":"x","tok":"k","label":"main"})")));

    ArgumentParts parts(64);
    parts.add(9, piece->text);
    parts.add(10, R"({"n":)");
    parts.add(9, R"(b"})");
    parts.add(10, "1}");
    EXPECT_EQ(std::get<nlohmann::json>(parts.take(9)), nlohmann::json({{"contents", "a\xc3\xa9" "b"}}));
    EXPECT_EQ(std::get<nlohmann::json>(parts.take(10)), nlohmann::json({{"n", 1}}));
    EXPECT_EQ(parts.bytes(), 0u);
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string error_start;
    } cases[] = {
        {"no parts", {}, "Invalid bridge message: the call's arguments: "},
        {"not an object", {"[1,", "2]"}, "Invalid bridge message: the call's arguments are not an object"},
        {"cut short", {R"({"a":)"}, "Invalid bridge message: the call's arguments: "},
        {"over the bound", {std::string(40, ' '), std::string(30, ' ') + "{}"}, "Invalid bridge message: the call's arguments exceed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& text : c.texts) parts.add(1, text);
        const auto taken = parts.take(1);
        ASSERT_TRUE(std::holds_alternative<std::string>(taken));
        EXPECT_EQ(std::get<std::string>(taken).rfind(c.error_start, 0), 0u) << std::get<std::string>(taken);
        EXPECT_EQ(parts.bytes(), 0u);
    }
    // The call over the bound takes nothing of another's room, and a page
    // that loads afresh starts with none waiting.
    parts.add(2, std::string(60, ' '));
    parts.add(3, "{}" + std::string(10, ' '));
    EXPECT_EQ(parts.bytes(), 60u);
    EXPECT_TRUE(std::holds_alternative<std::string>(parts.take(3)));
    parts.clear();
    EXPECT_EQ(parts.bytes(), 0u);
    parts.add(3, "{}");
    EXPECT_EQ(std::get<nlohmann::json>(parts.take(3)), nlohmann::json::object());

    // A call is filled with its parts, or gets the error; a call with its
    // own arguments is left as it is.
    auto filled = std::get<Envelope>(call);
    parts.add(9, R"({"k":)");
    parts.add(9, "[1]}");
    EXPECT_EQ(parts.fill(filled), std::nullopt);
    EXPECT_EQ(filled.args, nlohmann::json({{"k", {1}}}));
    EXPECT_FALSE(filled.args_in_parts);
    auto missing = std::get<Envelope>(call);
    EXPECT_NE(parts.fill(missing), std::nullopt);
    auto own = std::get<Envelope>(read_envelope(kHead + R"("id":9,"cmd":"write","args":{"own":1}})"));
    parts.add(9, "{}");
    EXPECT_EQ(parts.fill(own), std::nullopt);
    EXPECT_EQ(own.args, nlohmann::json({{"own", 1}}));
}

TEST(EnvelopeCheck, ScanFindsTopLevelKeysOnly) {
    EXPECT_EQ(scan_top_level_value(R"( { "x" : {"id":1}, "id" : 2 })", "id"), "2");
    EXPECT_EQ(scan_top_level_value(R"({"s":"\"id\":3","id":4})", "id"), "4");
    EXPECT_EQ(scan_top_level_value(R"({"v":"id","id":1.5e3})", "id"), "1.5e3");
    EXPECT_EQ(scan_top_level_value(R"({"id":01})", "id"), std::nullopt);
    EXPECT_EQ(scan_top_level_value(R"({"id":true})", "id"), std::nullopt);
    EXPECT_EQ(scan_top_level_value(R"({"x":[1,{"id":2}]})", "id"), std::nullopt);
    EXPECT_EQ(scan_top_level_value(R"(["id",1])", "id"), std::nullopt);
}

TEST(EnvelopeCheck, LogLinesAreBoundedPerWindow) {
    LogLimiter limiter(3, std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int admitted = 0;
    for (int n = 0; n < 10'000; ++n) {
        if (limiter.admit("bad", start + std::chrono::milliseconds(n))) ++admitted;
    }
    EXPECT_EQ(admitted, 3);
    // The next window lets lines through again and says how many were held.
    EXPECT_EQ(limiter.admit("bad", start + std::chrono::seconds(61)), "bad (9997 similar lines held back)");
    EXPECT_EQ(limiter.admit("bad", start + std::chrono::seconds(62)), "bad");
}

}  // namespace
}  // namespace brackwen::app

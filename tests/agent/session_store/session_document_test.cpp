/*
 * Pins down how a workspace path becomes a storage key and file name, and how session documents
 * are formatted, validated and merged. The functions work on strings and JSON values held in
 * memory, and the one file opened is the table of key vectors. Failing calls are checked through a
 * falsy result and its exact message, so rewording an error breaks these tests. The merge tests
 * build on the earlier ones: entries are ranked by their integer time fields, and whole documents
 * are then combined from those ranked lists.
 */
#include "agent/session_store/session_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/session_store/session_keys.h"

namespace brackwen::session_store {
namespace {

Json parse(const std::string& text) {
    return Json::parse(text);
}

std::string dump(const Json& value) {
    return value.dump();
}

TEST(SessionKeys, VectorFileCases) {
    std::ifstream in(std::string(BRACKWEN_SOURCE_DIR) + "/tests/vectors/workspace_key.json");
    ASSERT_TRUE(in) << "vector file missing";
    std::stringstream text;
    text << in.rdbuf();
    const Json vectors = Json::parse(text.str());
    // Sets a floor on the row count, since an emptied table would otherwise let the second loop
    // pass without checking anything.
    ASSERT_GE(vectors["cases"].size(), 10u);
    // The two characters where White_Space and a plain trim disagree stay
    // in the file: U+0085 (trimmed) and U+FEFF (kept).
    int edge_rows = 0;
    for (const Json& c : vectors["cases"]) {
        const std::string input = c["input"].get<std::string>();
        // rfind with position 0 is a prefix test. The byte strings are the UTF-8 forms of U+0085
        // and U+FEFF.
        if (input.rfind("\xC2\x85", 0) == 0 || input.rfind("\xEF\xBB\xBF", 0) == 0) ++edge_rows;
    }
    EXPECT_EQ(edge_rows, 2);
    for (const Json& c : vectors["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        auto key = normalize_workspace_key(c["input"].get<std::string>());
        // An error row feeds the raw input to the path function too, which must refuse it with the
        // same message as the normalizer instead of hashing an unusable key.
        if (c.contains("error")) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.message(), c["error"].get<std::string>());
            auto paths = session_file_paths("/s", c["input"].get<std::string>());
            ASSERT_FALSE(paths);
            EXPECT_EQ(paths.message(), c["error"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(key) << key.message();
        EXPECT_EQ(*key, c["key"].get<std::string>());
        // The path function gets the normalized key here. Only the file name is compared, so the
        // folder passed in has no influence on the result.
        auto paths = session_file_paths("/home/u/.brackwen/sessions", *key);
        ASSERT_TRUE(paths);
        EXPECT_EQ(paths->file.filename().string(), c["file"].get<std::string>());
    }
}

// The same 16-digit stem names both the current file and the older folder, so changing how it is
// derived would lose track of both.
TEST(SessionKeys, FourPathsInOrder) {
    auto paths = session_file_paths("/h/sessions", "c:\\work\\proj");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->folder, "/h/sessions");
    EXPECT_EQ(paths->file, "/h/sessions/98ed58a5f31695d4.json");
    EXPECT_EQ(paths->older_folder, "/h/sessions/98ed58a5f31695d4");
    EXPECT_EQ(paths->older_index, "/h/sessions/98ed58a5f31695d4/index.json");
}

// Each invalid byte gets its own U+FFFD, so \xff\xfe turns into two replacement characters, while
// the valid pair \xc3\xa4 passes through unchanged.
TEST(SessionKeys, DisplayPathKeepsBackslashesAndReplacesInvalidBytes) {
    EXPECT_EQ(display_session_path("/h/se\\ss/a.json"), "/h/se\\ss/a.json");
    EXPECT_EQ(display_session_path("/h/\xff\xfe/\xc3\xa4.json"), "/h/\xEF\xBF\xBD\xEF\xBF\xBD/\xc3\xa4.json");
}

TEST(SessionKeys, SanitizedOlderNames) {
    EXPECT_EQ(sanitize_session_name_chars("session-2401-abc"), "session-2401-abc");
    EXPECT_EQ(sanitize_session_name_chars("a b/c.d"), "a_b_c_d");
    // Two characters of three UTF-8 bytes each give two underscores, not six: replacement counts
    // characters, not bytes.
    EXPECT_EQ(sanitize_session_name_chars("中文"), "__");
    EXPECT_EQ(sanitize_session_name_chars(""), "session");
}

// The JSON type decides, not the numeric value: 5.0 is whole but parses as a floating-point
// number, so it is refused. The largest accepted value is 2^64 - 1, which must come through
// without rounding or wrapping.
TEST(SessionDocument, IntegerFieldsCountOnlyNonNegativeIntegers) {
    const struct {
        const char* json;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 0u},
        {"42", 42u},
        {"18446744073709551615", 18446744073709551615u},
        {"5.0", std::nullopt},
        {"1.5", std::nullopt},
        {"-1", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(non_negative_integer(parse(c.json)), c.want);
    }
    // Signed integers from values built in code count too.
    EXPECT_EQ(non_negative_integer(Json(std::int64_t{7})), 7u);
    EXPECT_EQ(non_negative_integer(Json(std::int64_t{-7})), std::nullopt);
    // A missing member and a value that is not an object both read as absent, so a caller need not
    // check the type first.
    EXPECT_EQ(integer_member(parse("{}"), "updatedAt"), std::nullopt);
    EXPECT_EQ(integer_member(parse("[]"), "updatedAt"), std::nullopt);
}

// Byte order puts "B" (0x42) before "a" (0x61), and "ü" last because its UTF-8 form starts with
// 0xC3. Sorting applies to nested objects as well, empty containers stay on one line, and
// non-ASCII text is written as is, not escaped.
TEST(SessionDocument, FormatSortsKeysByBytesAndEndsWithLineFeed) {
    const Json doc = parse(R"({"workspaceKey":"/p","version":1,"updatedAt":3,"sessions":[],"runs":[],
        "activeSessionId":"","extra":{"b":1,"B":2,"a":{}},"ü":"äö"})");
    auto text = format_session_document(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"activeSessionId\": \"\",\n"
              "  \"extra\": {\n"
              "    \"B\": 2,\n"
              "    \"a\": {},\n"
              "    \"b\": 1\n"
              "  },\n"
              "  \"runs\": [],\n"
              "  \"sessions\": [],\n"
              "  \"updatedAt\": 3,\n"
              "  \"version\": 1,\n"
              "  \"workspaceKey\": \"/p\",\n"
              "  \"ü\": \"äö\"\n"
              "}\n");
}

TEST(SessionDocument, EmptyDocument) {
    EXPECT_EQ(
        dump(empty_session_document("/p")),
        R"({"activeSessionId":"","runs":[],"sessions":[],"updatedAt":0,"version":1,"workspaceKey":"/p"})");
}

// Whitespace around the stored key is ignored, but the rest must match exactly: "/p/" and "/P"
// both fail against "/p". The version must be the integer 1, so 1.0 fails on its type and an
// absent version fails too.
TEST(SessionDocument, OlderIndexMatchesKey) {
    const struct {
        const char* json;
        bool want;
    } cases[] = {
        {R"({"version":1,"workspaceKey":"/p"})", true},
        {R"({"version":1,"workspaceKey":" /p\t"})", true},
        {R"({"version":1.0,"workspaceKey":"/p"})", false},
        {R"({"version":2,"workspaceKey":"/p"})", false},
        {R"({"workspaceKey":"/p"})", false},
        {R"({"version":1,"workspaceKey":"/p/"})", false},
        {R"({"version":1,"workspaceKey":"/P"})", false},
        {R"({"version":1,"workspaceKey":" "})", false},
        {R"({"version":1,"workspaceKey":7})", false},
        {R"([1])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(older_index_matches_key(parse(c.json), "/p"), c.want);
    }
}

// The stored key is normalized before the comparison, so a trailing slash or leading spaces still
// match, and the accepted document then carries the requested key. Letter case still counts. A
// blank key reports the normalizer's message, whereas an absent or null one is reported as
// missing.
TEST(SessionDocument, ValidateReplacesTheKeyOrExplains) {
    const struct {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"workspaceKey":"/home/u/proj/","version":7,"x":1})", nullptr},
        {R"(  {"workspaceKey":"  /home/u/proj"}  )", nullptr},
        {"[]", "AI session file must contain a JSON object"},
        {"{}", "AI session file is missing workspaceKey"},
        {R"({"workspaceKey":null})", "AI session file is missing workspaceKey"},
        {R"({"workspaceKey":" "})", "Workspace session key cannot be empty"},
        {R"({"workspaceKey":"/home/u/Proj"})",
         "AI session file workspaceKey does not match requested workspace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = validate_session_document(c.text, "/home/u/proj");
        if (!c.error) {
            ASSERT_TRUE(doc) << doc.message();
            EXPECT_EQ((*doc)["workspaceKey"], "/home/u/proj");
        } else {
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.message(), c.error);
        }
    }
    // Validation leaves the version alone, unlike the check on an older index, which insists on 1.
    auto version_kept =
        validate_session_document(R"({"workspaceKey":"/home/u/proj","version":7})", "/home/u/proj");
    ASSERT_TRUE(version_kept);
    EXPECT_EQ((*version_kept)["version"], 7);
}

// The 100000 nested arrays are balanced and therefore well-formed, so only a depth limit can turn
// them away. That refusal must carry the same prefix as a syntax error.
TEST(SessionDocument, UnparsableAndTooDeepTextsFailWithTheJsonMessage) {
    for (const std::string& text : {std::string("{"), std::string(""), std::string("{\"a\":}"),
                                    std::string(100000, '[') + std::string(100000, ']')}) {
        auto doc = validate_session_document(text, "/p");
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.message().rfind("AI session file is not valid JSON: ", 0), 0u) << doc.message();
        // Something has to follow the prefix, so the parser's own reason cannot be dropped.
        EXPECT_GT(doc.message().size(), std::string("AI session file is not valid JSON: ").size());
    }
}

Json entries(const char* json) {
    return parse(json);
}

TEST(SessionMerge, EntriesByIdRankAndTies) {
    const Json newer = entries(R"({"sessions":[
        {"id":"a","updatedAt":5,"from":"newer"},
        {"id":"b","createdAt":9,"from":"newer"},
        {"title":"no id","from":"newer"},
        {"id":"c","updatedAt":3,"from":"newer"},
        {"id":" ","from":"newer-blank"}]})");
    // The id " b " has to meet "b" from the other source, which shows that ids are trimmed for
    // matching.
    const Json older = entries(R"({"sessions":[
        {"id":"a","updatedAt":5,"from":"older"},
        {"id":" b ","updatedAt":10,"from":"older"},
        {"title":"no id","from":"older"},
        {"id":"c","updatedAt":3.5,"createdAt":4,"from":"older"},
        {"id":"d","from":"older"},
        {"id":"d","updatedAt":0,"from":"older-second"}]})");
    // Of 11 entries 7 remain: a, b and c each collapse to one, and the second d is dropped. A
    // winner takes the slot where its id first appeared, so the order follows first appearance,
    // not rank.
    const Json merged = merge_session_entries_by_id({&newer, &older}, "sessions");
    std::vector<std::string> from;
    for (const Json& e : merged)
        from.push_back(e["from"]);
    // a: equal ranks keep the earlier; b: 10 beats createdAt 9 in place;
    // c: a fractional updatedAt falls back to createdAt 4 > 3; id-less and
    // blank-id entries are all kept; d: equal rank 0 keeps the first.
    EXPECT_EQ(from, (std::vector<std::string>{"newer", "older", "newer", "older", "newer-blank", "older",
                                              "older"}));
    // The winning entry is copied whole, so its id keeps the spaces that were ignored while
    // matching.
    EXPECT_EQ(merged[1]["id"], " b ");
}

// An object under the list name is skipped, not treated as a list of one.
TEST(SessionMerge, SourcesWithoutArraysContributeNothing) {
    const Json a = entries(R"({"runs":{"id":"x"}})");
    const Json b = entries(R"({"runs":[{"id":"y"}]})");
    EXPECT_EQ(dump(merge_session_entries_by_id({&a, &b}, "runs")), R"([{"id":"y"}])");
}

// The document with the higher updatedAt goes first, whatever its place in the input. With 20
// against 10 the second source supplies "keep", and it also wins s1, where both entries rank 1 and
// the earlier one in the sorted order stays.
TEST(SessionMerge, DocumentsOrderedByUpdatedAtStable) {
    std::vector<Json> sources = {
        parse(R"({"version":1,"workspaceKey":"/p","updatedAt":10,"activeSessionId":"gone",
                  "sessions":[{"id":"s1","updatedAt":1,"v":"first"}],"runs":[],"keep":"first"})"),
        parse(R"({"version":1,"workspaceKey":"/p","updatedAt":20,"activeSessionId":" s2 ",
                  "sessions":[{"id":"s1","updatedAt":1,"v":"second"},{"id":"s2"}],"runs":[{"id":"r"}],"keep":"second"})"),
    };
    const Json merged = merge_session_documents(sources, "/p");
    EXPECT_EQ(merged["keep"], "second");
    EXPECT_EQ(merged["updatedAt"], 20);
    EXPECT_EQ(merged["sessions"][0]["v"], "second");
    // The active id is trimmed before it is looked up and stored in that form.
    EXPECT_EQ(merged["activeSessionId"], "s2");
    EXPECT_EQ(merged["runs"].size(), 1u);

    // Equal times keep the source order; an active id naming no merged
    // session falls back to the first merged session.
    std::vector<Json> tied = {
        parse(
            R"({"workspaceKey":"/p","updatedAt":"x","activeSessionId":"none","sessions":[{"id":" t1 "}],"keep":"a"})"),
        parse(R"({"workspaceKey":"/p","activeSessionId":"","sessions":[{"id":"t2"}],"keep":"b"})"),
    };
    // The text "x" and the absent updatedAt both count as 0, which makes this a tie. The fallback
    // active id is the first session's id after trimming, "t1".
    const Json m2 = merge_session_documents(tied, "/p");
    EXPECT_EQ(m2["keep"], "a");
    EXPECT_EQ(m2["updatedAt"], 0);
    EXPECT_EQ(m2["activeSessionId"], "t1");
    // Neither source has runs, yet the result still holds an empty array.
    EXPECT_EQ(m2["runs"], Json::array());

    // A session without an id cannot become active, so the active id ends up empty. The source's
    // key "/q" is overwritten by the requested one.
    std::vector<Json> none = {parse(R"({"workspaceKey":"/q","sessions":[{"x":1}]})")};
    const Json m3 = merge_session_documents(none, "/p");
    EXPECT_EQ(m3["activeSessionId"], "");
    EXPECT_EQ(m3["workspaceKey"], "/p");
}

}  // namespace
}  // namespace brackwen::session_store

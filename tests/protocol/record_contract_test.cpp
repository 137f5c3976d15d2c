// The C++ field tables against contracts/records.json, the contract the
// page's record types are generated from: every table record is in the
// contract with the same fields in the same order, of the same kind and value
// type, and the contract names no record the tables lack. A planted table of
// cases shows that the comparison reports each kind of drift.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "protocol/record_tables.h"
#include "support/file_contents.h"

namespace brackwen::protocol::testing {
namespace {

using json::FieldKind;
using json::FieldShape;

// Root of both file reads below, the contract JSON and the header text that the coverage test
// scans.
const std::string kSourceDir = BRACKWEN_SOURCE_DIR;

// The contract is parsed on the first call and kept in a function static, so references and
// pointers into it stay valid for the whole run. find_record hands out such pointers.
const Json& contract() {
    static const Json loaded = Json::parse(brackwen::testing::read_file_contents(kSourceDir + "/contracts/records.json"));
    return loaded;
}

// The shape is held by value, so a test can copy a Table and alter its fields without touching the
// record kit's own tables.
struct Table {
    std::string name;
    std::vector<FieldShape> shape;
};

// The name is what find_record looks up in the contract, so it has to equal the record's contract
// name exactly.
template <class R>
Table table_of(std::string name) {
    return {std::move(name), json::record_shape<R>()};
}

// The # operator turns the type into its own lookup name, so the two can't disagree:
// BRACKWEN_TABLE(AiFileContext) becomes table_of<AiFileContext>("AiFileContext").
#define BRACKWEN_TABLE(Type) table_of<Type>(#Type)

// Every record that src/protocol/record_tables.h gives a field table.
std::vector<Table> tables() {
    // The order of the lines has no effect, because records are looked up by name and the coverage
    // test compares sets. Leaving a record out fails that test.
    return {
        BRACKWEN_TABLE(AiChatRequest),
        BRACKWEN_TABLE(AiImageAttachment),
        BRACKWEN_TABLE(AiFileContext),
        BRACKWEN_TABLE(AiOpenTabContext),
        BRACKWEN_TABLE(AiSelectionContext),
        BRACKWEN_TABLE(AiSearchResultContext),
        BRACKWEN_TABLE(AiContextReference),
        BRACKWEN_TABLE(AiSlashCommandSelection),
        BRACKWEN_TABLE(AiRuntimeRecoveryEvent),
        BRACKWEN_TABLE(AiRuntimeRecoveryContext),
        BRACKWEN_TABLE(AiContextPayload),
        BRACKWEN_TABLE(AiConfiguredModelConfig),
        BRACKWEN_TABLE(AiConfiguredProviderConfig),
        BRACKWEN_TABLE(AiWebSearchBrokerConfig),
        BRACKWEN_TABLE(AiProviderConfig),
        BRACKWEN_TABLE(WorkspaceToolRequestEntry),
        BRACKWEN_TABLE(WorkspaceToolResultEntry),
        BRACKWEN_TABLE(SubagentRequestEntry),
        BRACKWEN_TABLE(SubagentResultEntry),
        BRACKWEN_TABLE(AiConversationHistoryMessage),
        BRACKWEN_TABLE(WorkspaceToolCall),
        BRACKWEN_TABLE(NativeSubagentTaskRequest),
        BRACKWEN_TABLE(NativeSubagentTaskEnvelope),
        BRACKWEN_TABLE(AgentPromptDefaultsState),
        BRACKWEN_TABLE(AiExternalFileAccessRequest),
        BRACKWEN_TABLE(ApplyAiPatchRequest),
        BRACKWEN_TABLE(AiRestoreModifiedFileChange),
        BRACKWEN_TABLE(AiRestoreModifiedFilesRequest),
        BRACKWEN_TABLE(WebSearchBrokerResult),
        BRACKWEN_TABLE(LargeFileChunkRequest),
        BRACKWEN_TABLE(ToolTransportCapabilityCacheEntry),
    };
}

#undef BRACKWEN_TABLE

// The words must equal the contract's "kind" strings, since compare matches kinds as text. With no
// default label, a compiler that warns about unhandled enumerators can point here when FieldKind
// grows.
std::string kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::required:
            return "required";
        case FieldKind::optional:
            return "optional";
        case FieldKind::defaulted:
            return "defaulted";
    }
    return "?";
}

// The expectation text of the value type a contract type names, as the
// record kit's value types word it.
std::string expecting_of(const std::string& type, const Json& whole) {
    // Tested before the scalar names, so the suffix decides and the element type plays no part:
    // "string[]" gives "a sequence".
    if (type.ends_with("[]")) return "a sequence";
    if (type == "string") return "a string";
    if (type == "boolean") return "a boolean";
    // Integer types are worded by their own name, so a table that expects "usize" differs from a
    // contract that says "u32".
    if (type == "usize" || type == "u64" || type == "u32" || type == "i32") return type;
    if (type == "any") return "any value";
    if (type == "string map") return "a map";
    // Named types that aren't records carry their wording in the contract itself. An entry without
    // "expecting" gives an empty text.
    if (whole.contains("types") && whole["types"].contains(type))
        return whole["types"][type].value("expecting", "");
    // What is left is taken for the name of a record. A misspelt type also ends up here and then
    // shows as a difference in wording.
    return "struct " + type;
}

// Every difference between a C++ table and the contract's record, one
// message each; none when they agree. Keys only the page declares are left
// out of the comparison.
std::vector<std::string> compare(const Table& table, const Json& record, const Json& whole) {
    // The comparison has two stages: first which keys exist on each side, then order, kind,
    // wording and null handling position by position. The second stage runs only when the first
    // found nothing.
    std::vector<std::string> out;
    const auto say = [&](const std::string& text) { out.push_back(table.name + ": " + text); };
    // Dropping the page-only fields before indexing keeps the remaining ones in contract order, so
    // fields[i] lines up with table.shape[i].
    std::vector<Json> fields;
    for (const auto& field : record.at("fields"))
        if (!field.value("pageOnly", false)) fields.push_back(field);
    // Searches the filtered list, so a table field that the contract marks as page-only is
    // reported as not being in the contract.
    const auto in_contract = [&](std::string_view key) {
        for (const auto& field : fields)
            if (field.at("key").get<std::string>() == key) return true;
        return false;
    };
    const auto in_table = [&](const std::string& key) {
        for (const auto& field : table.shape)
            if (field.key == key) return true;
        return false;
    };
    for (const auto& field : table.shape)
        if (!in_contract(field.key))
            say("field \"" + std::string(field.key) +
                "\" is in the C++ table but not in contracts/records.json");
    for (const auto& field : fields) {
        const auto key = field.at("key").get<std::string>();
        if (!in_table(key))
            say("field \"" + key + "\" is in contracts/records.json but not in the C++ table");
    }
    // One extra field would shift the ones after it and produce a run of misleading order
    // messages. Stopping here also means that both sides hold the same keys, so, as long as no key
    // is repeated, fields[i] stays in range below.
    if (!out.empty()) return out;
    for (std::size_t i = 0; i < table.shape.size(); ++i) {
        const auto& have = table.shape[i];
        const auto& want = fields[i];
        const auto key = want.at("key").get<std::string>();
        if (have.key != key) {
            say("field " + std::to_string(i) + " is \"" + std::string(have.key) + "\" in the C++ table, \"" +
                key + "\" in contracts/records.json");
            // The two entries describe different fields, so comparing their kinds and types would
            // only add noise. Swapping the first two fields therefore gives two messages, one for
            // index 0 and one for index 1.
            continue;
        }
        // A contract field without "kind" reads as an empty string, which no kind name equals, so
        // the omission is reported as a difference.
        const auto kind = want.value("kind", "");
        if (kind_name(have.kind) != kind)
            say("field \"" + key + "\" is " + kind_name(have.kind) + " in the C++ table, " + kind +
                " in contracts/records.json");
        const auto type = want.value("type", "");
        // The contract names a type while the table holds the phrase its reader uses in errors, so
        // the type is translated first: "boolean" must meet "a boolean".
        const auto expecting = expecting_of(type, whole);
        if (have.expecting != expecting)
            say("field \"" + key + "\" reads " + std::string(have.expecting) + " in the C++ table, but " +
                type + " in contracts/records.json reads " + expecting);
        // "any" takes null without a flag, null being one of its values. The check works both
        // ways: a table that refuses a null the contract allows is reported too.
        const bool nullable = want.value("nullable", false) || type == "any";
        if (have.accepts_null != nullable)
            say("field \"" + key + "\" " + (have.accepts_null ? "accepts" : "refuses") +
                " null in the C++ table, contracts/records.json says it " +
                (nullable ? "accepts" : "refuses") + " it");
    }
    // Messages come out in a fixed order, missing keys before positional differences, which lets
    // the planted cases check the first one.
    return out;
}

// Returns a pointer into the given document, valid while that document lives unchanged, or null
// when no record has the name. The first match wins.
const Json* find_record(const Json& whole, const std::string& name) {
    for (const auto& record : whole.at("records"))
        if (record.at("name").get<std::string>() == name) return &record;
    return nullptr;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

TEST(RecordContract, EveryTableMatchesItsContractRecord) {
    const Json& whole = contract();
    for (const auto& table : tables()) {
        const Json* record = find_record(whole, table.name);
        if (!record) {
            ADD_FAILURE() << table.name << " has a C++ table but no record in contracts/records.json";
            // The failure is not fatal and the loop goes on, so one run reports the drift of all
            // tables instead of stopping at the first.
            continue;
        }
        const auto differences = compare(table, *record, whole);
        EXPECT_TRUE(differences.empty()) << joined(differences);
    }
}

TEST(RecordContract, ContractNamesExactlyTheTablesOfTheProtocol) {
    std::set<std::string> listed;
    for (const auto& table : tables())
        listed.insert(table.name);
    std::set<std::string> in_contract;
    for (const auto& record : contract().at("records"))
        in_contract.insert(record.at("name").get<std::string>());
    // Set equality catches both directions: a contract record without a table and a table without
    // a contract record.
    EXPECT_EQ(in_contract, listed);

    // A table added to the header without a line above would go unchecked.
    const std::string header = brackwen::testing::read_file_contents(kSourceDir + "/src/protocol/record_tables.h");
    // Group 1 is the identifier that follows either form of declaration, the macro call or a
    // hand-written RecordTraits specialization. The scan works on plain text, so the macro's own
    // #define matches as well and its parameter has to be removed afterwards.
    const std::regex declared(R"((?:BRACKWEN_RECORD\(|struct RecordTraits<protocol::)(\w+))");
    std::set<std::string> in_header;
    // The iterator refers to the header text and the regex without copying them, so both must stay
    // named locals that outlive the loop.
    for (std::sregex_iterator it(header.begin(), header.end(), declared), end; it != end; ++it)
        in_header.insert((*it)[1].str());
    in_header.erase("Type");  // the macro's own parameter
    EXPECT_EQ(in_header, listed);
}

// Both sides are compared as ordered lists, so a value that moved fails just as one that was
// added, dropped or respelled.
TEST(RecordContract, EnumerationValuesMatchTheirContractType) {
    const auto& names = json::EnumTraits<AiSlashCommandDomain>::names;
    std::vector<std::string> have(names.begin(), names.end());
    EXPECT_EQ(contract().at("types").at("AiSlashCommandDomain").at("values").get<std::vector<std::string>>(),
              have);
}

// The comparison on one real table (AiOpenTabContext: path, name,
// languageName, dirty) against a contract record planted with one drift each.
TEST(RecordContract, PlantedDriftIsReported) {
    const Json& whole = contract();
    const Table real{"AiOpenTabContext", json::record_shape<AiOpenTabContext>()};
    const Json base = *find_record(whole, "AiOpenTabContext");
    // The unaltered pair has to agree first. Otherwise a message found below could come from real
    // drift rather than from the planted one, so the test stops here.
    ASSERT_TRUE(compare(real, base, whole).empty()) << joined(compare(real, base, whole));

    // A null message marks a change that must not be reported; otherwise it is the exact first
    // message expected.
    struct Case {
        const char* name;
        std::function<void(Table&, Json&)> plant;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a field added to the C++ table only",
         [](Table& t, Json&) {
             // The values are key, kind, expected wording and whether null is accepted. The key
             // must be one the contract lacks, so that the first stage of compare reports it.
             t.shape.push_back({"pinned", FieldKind::required, "a boolean", false});
         },
         "AiOpenTabContext: field \"pinned\" is in the C++ table but not in contracts/records.json"},
        {"a field removed from the C++ table only", [](Table& t, Json&) { t.shape.pop_back(); },
         "AiOpenTabContext: field \"dirty\" is in contracts/records.json but not in the C++ table"},
        {"two fields swapped in the C++ table", [](Table& t, Json&) { std::swap(t.shape[0], t.shape[1]); },
         "AiOpenTabContext: field 0 is \"name\" in the C++ table, \"path\" in contracts/records.json"},
        {"a field's kind changed", [](Table& t, Json&) { t.shape[1].kind = FieldKind::optional; },
         "AiOpenTabContext: field \"name\" is optional in the C++ table, required in contracts/records.json"},
        {"a field's value type changed", [](Table& t, Json&) { t.shape[3].expecting = "usize"; },
         "AiOpenTabContext: field \"dirty\" reads usize in the C++ table, but boolean in contracts/records.json reads "
         "a boolean"},
        {"a field made to accept null", [](Table& t, Json&) { t.shape[0].accepts_null = true; },
         "AiOpenTabContext: field \"path\" accepts null in the C++ table, contracts/records.json says it refuses it"},
        {"a field's type changed in the contract only",
         [](Table&, Json& r) { r["fields"][2]["type"] = "u32"; },
         "AiOpenTabContext: field \"languageName\" reads a string in the C++ table, but u32 in "
         "contracts/records.json reads u32"},
        {"a field only the page declares",
         [](Table&, Json& r) {
             // The same key as in the first case, but now flagged page-only, so compare filters it
             // out and finds no difference.
             r["fields"].push_back({{"key", "pinned"}, {"pageOnly", true}, {"type", "boolean"}});
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case keep one planted change from leaking into the next.
        Table table = real;
        Json record = base;
        c.plant(table, record);
        const auto differences = compare(table, record, whole);
        if (!c.message) {
            EXPECT_TRUE(differences.empty()) << joined(differences);
            continue;
        }
        // Guards front(), which must not be called on an empty vector.
        ASSERT_FALSE(differences.empty());
        // Later messages are left unchecked on purpose of the table's format, which holds one
        // message per case; the swap case produces a second one for index 1.
        EXPECT_EQ(differences.front(), c.message);
    }
}

}  // namespace
}  // namespace brackwen::protocol::testing

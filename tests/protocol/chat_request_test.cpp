// Chat request and provider configuration records: reading rules, defaults,
// positional forms and the reader's exact texts.

#include "protocol/chat_request.h"

#include <gtest/gtest.h>

#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

const std::string kConfig = R"("config":{"mode":"default"})";
const std::string kContext = R"("context":{})";
// What kConfig reads back as. The providers list is written even when empty, while optional fields
// that were not given are left out.
const std::string kConfigDump = R"("config":{"mode":"default","providers":[]})";
const std::string kContextDump =
    R"("context":{"openTabs":[],"searchResults":[],"references":[],"slashCommands":[],)"
    R"("externalFileApprovals":[],"pendingApprovedWorkspaceToolCalls":[]})";
// The dump of the smallest accepted request. Absent images and history come back as empty lists;
// messageId, mode and the other optional strings do not appear.
const std::string kMinimalDump =
    R"({"sessionId":"s1","message":"hi","images":[],"history":[],)" + kConfigDump + "," + kContextDump + "}";

// The extra text is pasted after the last member, so it must be empty or start with a comma, as in
// ,"mode":"debug". An empty string gives the request that reads back as kMinimalDump.
std::string request(const std::string& extra) {
    return R"({"sessionId":"s1","message":"hi",)" + kConfig + "," + kContext + extra + "}";
}

// Null is treated by kind of field: for an optional string such as messageId it means absent,
// while for images, which merely has a default, or for the required context it is an error.
// Unknown keys are dropped with their values, and a sessionId of three spaces is kept as it is, so
// nothing is trimmed or checked for being blank.
TEST(ChatRequest, ObjectFormEdgeCases) {
    // Each row pairs JSON text with the expected dump of the record, or with a text starting with
    // "error: " when the reader must refuse it.
    run_cases(
        read_chat_request_value,
        {
            {request(""), kMinimalDump},
            {R"({"sessionId":"s1","message":"hi",)" + kConfig + "}", "error: missing field `context`"},
            {request(R"(,"context":null)"), "error: invalid type: null, expected struct AiContextPayload"},
            {request(R"(,"messageId":null)"), kMinimalDump},
            {request(R"(,"images":null)"), "error: invalid type: null, expected a sequence"},
            {request(R"(,"mode":"debug")"),
             R"({"sessionId":"s1","message":"hi","images":[],"history":[],"mode":"debug",)" + kConfigDump +
                 "," + kContextDump + "}"},
            {request(R"(,"locale":"en-GB")"),
             R"({"sessionId":"s1","message":"hi","images":[],"history":[],"locale":"en-GB",)" + kConfigDump +
                 "," + kContextDump + "}"},
            {R"({"sessionId":5,"message":"hi",)" + kConfig + "," + kContext + "}",
             "error: invalid type: integer `5`, expected a string"},
            {request(R"(,"extra":[1,2,3])"), kMinimalDump},
            {R"({"sessionId":"   ","message":"hi",)" + kConfig + "," + kContext + "}",
             R"({"sessionId":"   ","message":"hi","images":[],"history":[],)" + kConfigDump + "," +
                 kContextDump + "}"},
            {"5", "error: invalid type: integer `5`, expected struct AiChatRequest"},
            {"null", "error: invalid type: null, expected struct AiChatRequest"},
        });
}

// An array gives the fields by position: sessionId, messageId, streamId, message, images, history,
// mode, config, context, locale. Moving a field in the record changes what such arrays mean, even
// though the object form would still read correctly.
TEST(ChatRequest, PositionalForm) {
    const std::string full =
        R"(["s1","m1","st1","hi",[{"mimeType":"image/png","dataUrl":"data:,"}],[],"ask",{"mode":"default"},{},"en"])";
    const auto from_array = read_chat_request_value(parse(full));
    // The same values by name, in the reverse of the positional order, so the comparison also
    // shows that the order of keys in an object does not matter.
    const auto from_object = read_chat_request_value(
        parse(R"({"locale":"en","context":{},"config":{"mode":"default"},"mode":"ask","history":[],)"
              R"("images":[{"mimeType":"image/png","dataUrl":"data:,"}],"message":"hi","streamId":"st1",)"
              R"("messageId":"m1","sessionId":"s1"})"));
    ASSERT_TRUE(from_array.ok()) << from_array.message();
    ASSERT_TRUE(from_object.ok()) << from_object.message();
    EXPECT_EQ(*from_array, *from_object);

    // The reported length is the position where reading stopped, not the size of the array. With
    // four elements given, images (index 4) and history (index 5) fall back to empty lists, and
    // reading stops at index 6, mode, which has no default in this form. Four, five and six
    // elements therefore all report 6. A nullable field must be written as null here, though an
    // object may omit it.
    const std::string short6 = "error: invalid length 6, expected struct AiChatRequest with 10 elements";
    run_cases(read_chat_request_value,
              {
                  {R"(["s1",null,null,"hi"])", short6},
                  {R"(["s1",null,null,"hi",[]])", short6},
                  {R"(["s1",null,null,"hi",[],[]])", short6},
                  {R"(["s1",null,null,"hi",[],[],null,{"mode":"default"},{},null,1])",
                   "error: invalid length 11, expected fewer elements in array"},
                  {R"([])", "error: invalid length 0, expected struct AiChatRequest with 10 elements"},
              });
}

// The subagent configuration is read by the same rules as the outer one, so mode is required at
// each level and {} inside it fails. An empty apiKey is kept and stays distinct from an absent
// one. Keys are case-sensitive: Token is unknown and is dropped. Where both mode and baseUrl are
// wrong, baseUrl sorts first, so the message names its value 2 and not the 1 under mode.
TEST(ProviderConfig, ObjectFormEdgeCases) {
    run_cases(
        read_provider_config_value,
        {
            {R"({"mode":"default"})", R"({"mode":"default","providers":[]})"},
            {R"({})", "error: missing field `mode`"},
            {R"({"mode":"default","providers":null})", "error: invalid type: null, expected a sequence"},
            {R"({"mode":"default","apiKey":""})", R"({"mode":"default","apiKey":"","providers":[]})"},
            {R"({"mode":"default","subagentConfig":{}})", "error: missing field `mode`"},
            {R"({"mode":"a","subagentConfig":{"mode":"b","subagentConfig":{"mode":"c"}}})",
             R"({"mode":"a","providers":[],"subagentConfig":{"mode":"b","providers":[],)"
             R"("subagentConfig":{"mode":"c","providers":[]}}})"},
            {R"({"mode":"d","subagentConfig":null,"webSearchBroker":null})",
             R"({"mode":"d","providers":[]})"},
            {R"({"mode":"d","webSearchBroker":"x"})",
             R"(error: invalid type: string "x", expected struct AiWebSearchBrokerConfig)"},
            {R"({"mode":"d","subagentConfig":7})",
             "error: invalid type: integer `7`, expected struct AiProviderConfig"},
            {R"({"mode":"d","webSearchBroker":{"enabled":true,"baseUrl":"http://b","Token":"x"}})",
             R"({"mode":"d","providers":[],"webSearchBroker":{"enabled":true,"baseUrl":"http://b"}})"},
            {R"({"mode":"d","providers":[{"id":"p","name":"n","auth":"k","proxyUrl":"u","customHeaders":{}}]})",
             R"({"mode":"d","providers":[{"id":"p","models":[]}]})"},
            // Of several bad values the one under the smallest key (byte order) is reported.
            {R"({"mode":1,"baseUrl":2})", "error: invalid type: integer `2`, expected a string"},
            {"[]", "error: invalid length 0, expected struct AiProviderConfig with 11 elements"},
        });
}

// A provider entry has no required member: {} reads as an entry with an empty model list. Since ID
// and Models are unknown keys, the null under Models is ignored, while a null under models is
// refused.
TEST(ProviderConfig, ConfiguredProviderAndModel) {
    // The positional order is id, type, webSearch, models. Three elements are enough because
    // models defaults to an empty list; two stop at index 2, webSearch, and report length 2; five
    // leave one element over.
    run_cases(
        read_configured_provider_list,
        {
            {R"([{}])", R"([{"models":[]}])"},
            {R"([{"models":null}])", "error: invalid type: null, expected a sequence"},
            {R"([{"webSearch":"yes"}])", R"(error: invalid type: string "yes", expected a boolean)"},
            {R"([{"id":5}])", "error: invalid type: integer `5`, expected a string"},
            {R"([{"ID":"x","Models":null}])", R"([{"models":[]}])"},
            {R"(["x"])", R"(error: invalid type: string "x", expected struct AiConfiguredProviderConfig)"},
            {R"([1])", "error: invalid type: integer `1`, expected struct AiConfiguredProviderConfig"},
            {R"([true])", "error: invalid type: boolean `true`, expected struct AiConfiguredProviderConfig"},
            {R"([null])", "error: invalid type: null, expected struct AiConfiguredProviderConfig"},
            {R"([{"models":[null]}])", "error: invalid type: null, expected struct AiConfiguredModelConfig"},
            {R"([["p","openai-chat",true]])",
             R"([{"id":"p","type":"openai-chat","webSearch":true,"models":[]}])"},
            {R"([["p","t"]])",
             "error: invalid length 2, expected struct AiConfiguredProviderConfig with 4 elements"},
            {R"([["p","t",null,[],1]])", "error: invalid length 5, expected fewer elements in array"},
            // The first failing element fails the list.
            {R"([{},{"id":1},{"id":true}])", "error: invalid type: integer `1`, expected a string"},
            {R"({"x":1})", "error: invalid type: map, expected a sequence"},
        });
    // The limit is an unsigned 32-bit number, and both ends are accepted: 0 and 4294967295, which
    // is 2^32 - 1. One more, or -1, is an integer out of range and gives "invalid value", while
    // 1.5 and "5" are not integers and give "invalid type". A model array needs all three
    // elements, even if the last two are null.
    run_cases(read_configured_model_list,
              {
                  {R"([{"maxOutputTokens":0}])", R"([{"maxOutputTokens":0}])"},
                  {R"([{"maxOutputTokens":4294967295}])", R"([{"maxOutputTokens":4294967295}])"},
                  {R"([{"maxOutputTokens":4294967296}])",
                   "error: invalid value: integer `4294967296`, expected u32"},
                  {R"([{"maxOutputTokens":-1}])", "error: invalid value: integer `-1`, expected u32"},
                  {R"([{"maxOutputTokens":1.5}])", "error: invalid type: floating point `1.5`, expected u32"},
                  {R"([{"maxOutputTokens":"5"}])", R"(error: invalid type: string "5", expected u32)"},
                  {R"([{"thinking":"x","maxOutputTokens":"y"}])",
                   R"(error: invalid type: string "y", expected u32)"},
                  {R"([["m",null,null]])", R"([{"id":"m"}])"},
                  {R"([["m",null]])",
                   "error: invalid length 2, expected struct AiConfiguredModelConfig with 3 elements"},
              });
}

// In the array form providers comes last, at index 10, though the dump writes it before
// webSearchBroker (index 8) and subagentConfig (index 9). As a list with a default it may be left
// off, so ten elements are enough. Nine stop at index 9 and report length 9 although the message
// asks for 11, and twelve leave one over.
TEST(ProviderConfig, PositionalForms) {
    // Nested records may be positional too and keep their own length rules: the search broker
    // needs eight elements, so [true] stops at index 1. A null in first place fails because mode
    // is a required string.
    run_cases(
        read_provider_config_value,
        {
            {R"(["d",null,null,null,null,null,null,null,null,null])", R"({"mode":"d","providers":[]})"},
            {R"(["d",null,null,null,null,null,null,null,null])",
             "error: invalid length 9, expected struct AiProviderConfig with 11 elements"},
            {R"([null,null,null,null,null,null,null,null,null,null])",
             "error: invalid type: null, expected a string"},
            {R"(["d",null,null,null,null,null,null,null,[true,"u",null,null,null,null,null,null],["s",null,null,null,null,null,null,null,null,null],[]])",
             R"({"mode":"d","providers":[],"webSearchBroker":{"enabled":true,"baseUrl":"u"},)"
             R"("subagentConfig":{"mode":"s","providers":[]}})"},
            {R"(["d",null,null,null,null,null,null,null,[true],null])",
             "error: invalid length 1, expected struct AiWebSearchBrokerConfig with 8 elements"},
            {R"(["d",null,null,null,null,null,null,null,null,null,[],null])",
             "error: invalid length 12, expected fewer elements in array"},
        });
}

TEST(ProviderConfig, SelectionAndDialect) {
    // The result is dereferenced without a check, so the text passed in must be a valid
    // configuration.
    auto config = [](const std::string& text) { return *read_provider_config_value(parse(text)); };
    // With no providers at all both lookups give a null pointer, and the kind falls back to
    // OpenAiChat.
    EXPECT_EQ(select_provider_api_kind(config(R"({"mode":"default"})")), ProviderApiKind::OpenAiChat);
    EXPECT_EQ(find_selected_provider_config(config(R"({"mode":"default"})")), nullptr);
    EXPECT_EQ(find_selected_model_config(config(R"({"mode":"default"})")), nullptr);

    struct Row {
        const char* type;
        ProviderApiKind kind;
    };
    // The type is matched exactly. Both openai-responses and openai-response select the responses
    // kind, while a capital letter or a leading space makes the name unknown, and an unknown name
    // means OpenAiChat.
    for (const Row& row :
         {Row{"anthropic", ProviderApiKind::AnthropicMessages},
          Row{"openai-responses", ProviderApiKind::OpenAiResponses},
          Row{"openai-response", ProviderApiKind::OpenAiResponses},
          Row{"openai-chat", ProviderApiKind::OpenAiChat}, Row{"Anthropic", ProviderApiKind::OpenAiChat},
          Row{" anthropic", ProviderApiKind::OpenAiChat}}) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(select_provider_api_kind(
                      config(std::string(R"({"mode":"d","providers":[{"type":")") + row.type + R"("}]})")),
                  row.kind);
    }

    // Duplicates are planted on purpose: two providers have the id b, two models of the first b
    // have the id y, and provider a has a y as well. The first match wins at each step, and the
    // model is looked up inside the selected provider alone, which leads to providers[1] and its
    // models[1], the one with the limit 7.
    const auto c = config(R"({"mode":"d","selectedProviderId":"b","selectedModelId":"y","providers":[
        {"id":"a","type":"anthropic","models":[{"id":"y"}]},
        {"id":"b","type":"openai-responses","models":[{"id":"x"},{"id":"y","maxOutputTokens":7},{"id":"y"}]},
        {"id":"b","type":"anthropic"}]})");
    ASSERT_NE(find_selected_provider_config(c), nullptr);
    // Comparing addresses tells equal-looking duplicates apart. The lookups return pointers into
    // the configuration, so it must outlive them; that is why c is a named object.
    EXPECT_EQ(find_selected_provider_config(c), &c.providers[1]);
    EXPECT_EQ(find_selected_model_config(c), &c.providers[1].models[1]);
    EXPECT_EQ(select_provider_api_kind(c), ProviderApiKind::OpenAiResponses);

    // No match, or no selection: the first entry and its first model.
    const auto d = config(R"({"mode":"d","selectedProviderId":"zz","selectedModelId":"zz","providers":[
        {"type":"anthropic","models":[{"id":"m1"},{"id":"m2"}]},{"id":"zZ"}]})");
    // The id zZ differs from the wanted zz in case alone and does not match, so the first provider
    // is taken although it has no id. Its models have no zz either, which gives m1.
    EXPECT_EQ(find_selected_provider_config(d), &d.providers[0]);
    EXPECT_EQ(find_selected_model_config(d), &d.providers[0].models[0]);
    EXPECT_EQ(select_provider_api_kind(d), ProviderApiKind::AnthropicMessages);
    EXPECT_STREQ(provider_api_kind_name(ProviderApiKind::AnthropicMessages), "anthropicMessages");
}

// The nested configuration sits behind an owning pointer, so copying a record must clone what it
// points to. A shared pointer target would let the edit below change the original as well.
TEST(ProviderConfig, CopiesOwnTheSubagentConfiguration) {
    auto original = *read_provider_config_value(parse(R"({"mode":"a","subagentConfig":{"mode":"b"}})"));
    AiProviderConfig copy = original;
    ASSERT_TRUE(copy.subagent_config);
    EXPECT_NE(copy.subagent_config.get(), original.subagent_config.get());
    // Equality looks through the pointers: the addresses differ, yet the records are equal until
    // the nested mode changes from b to c.
    EXPECT_EQ(copy, original);
    copy.subagent_config->mode = "c";
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(original.subagent_config->mode, "b");
}

}  // namespace
}  // namespace brackwen::protocol::testing

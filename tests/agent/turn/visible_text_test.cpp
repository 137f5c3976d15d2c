// The visible-text pipeline of a streaming reply: think tags, the cut at a
// text-protocol request, the live hold-back, and the same outcome however
// the reply is chunked.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/provider/inline_thinking.h"
#include "agent/provider/reply_scan.h"

namespace brackwen::provider {
namespace {

// Feeds replies piece by piece through split_inline_thinking into one StreamSinks, flushes it with
// finish_stream_sinks, and gathers what came out into an Outcome. Two results are kept apart: the
// text chunks, which form the stored reply and may include a tool request, and the live deltas,
// which are what gets shown. The scanner tests call the helper functions directly with small
// inputs. The property tests at the end cut replies at many byte positions and check that the
// cutting makes no visible difference.
struct Outcome {
    std::string chunks;    // joined text chunks
    std::string deltas;    // joined live deltas
    std::string thinking;  // joined thinking deltas
    std::vector<std::string> delta_list;
    std::vector<std::string> thinking_list;
    bool stopped = false;
    bool streamed = false;
};

struct Piece {
    std::string text;
    int kind = kAnswerChunk;
};

// Goes on feeding after a piece has asked to stop, so a test can see that later pieces add
// nothing. Hence stopped is collected over all pieces and not taken from the last one.
Outcome run_pieces(const std::vector<Piece>& pieces, bool hide = false, bool finish = true) {
    events::AiStreamEmitter emitter;
    StreamSinks sinks(&emitter, "s", "m", hide);
    Outcome out;
    for (const auto& piece : pieces) {
        const auto accepted = split_inline_thinking(sinks, piece.text, piece.kind);
        out.stopped = out.stopped || accepted.stop;
    }
    // Has to run before the results are read: up to here the tail of the text, or a half-received
    // tag, may still be held back and would be missing from the outcome.
    if (finish) finish_stream_sinks(sinks);
    for (const auto& chunk : sinks.text_chunks)
        out.chunks += chunk;
    for (const auto& event : emitter.events()) {
        if (event.type == "delta") {
            out.deltas += *event.text;
            out.delta_list.push_back(*event.text);
        } else if (event.type == "thinking_delta") {
            out.thinking += *event.text;
            out.thinking_list.push_back(*event.text);
        }
    }
    out.streamed = sinks.live.streamed;
    return out;
}

Outcome run_chunks(const std::vector<std::string>& chunks, bool hide = false) {
    std::vector<Piece> pieces;
    for (const auto& c : chunks)
        pieces.push_back({c, kAnswerChunk});
    return run_pieces(pieces, hide);
}

const std::string kFence = "```";

// ---- scanners -------------------------------------------------------------------

TEST(ProtocolScan, JsonObjectEnd) {
    // The result is the offset just past the matching brace, counted from the start of the string:
    // two spaces plus "{{}}" give 6.
    EXPECT_EQ(find_json_object_end("  {{}}rest"), 6U);
    EXPECT_EQ(find_json_object_end("{\"}\"}"), 5U);
    // Only whitespace may stand before the object; any other leading text means no result, just as
    // an object that is never closed does.
    EXPECT_EQ(find_json_object_end("a{}"), std::nullopt);
    EXPECT_EQ(find_json_object_end("{\"a\":{}"), std::nullopt);
    // The escaped quote does not end the string, so the brace after it is still text. The object
    // closes at its tenth character.
    EXPECT_EQ(find_json_object_end("{\"a\\\"}\":1}"), 10U);
    EXPECT_EQ(find_json_object_end(""), std::nullopt);
    EXPECT_EQ(find_json_object_end("\u3000{}"), 5U);  // ideographic space, 3 bytes
}

TEST(ProtocolScan, SkipPrefixIgnoringAsciiCase) {
    EXPECT_EQ(skip_prefix_ignore_ascii_case("ABCDEF", 3, "def"), 6U);
    // Spaces before the prefix are skipped and counted: start 3, two spaces and three letters give
    // 8. Without a match the start offset comes back unchanged, so a caller detects failure by
    // comparing the two.
    EXPECT_EQ(skip_prefix_ignore_ascii_case("ABC  DEF", 3, "def"), 8U);
    EXPECT_EQ(skip_prefix_ignore_ascii_case("ABCDEF", 3, "deg"), 3U);
    EXPECT_EQ(skip_prefix_ignore_ascii_case("ABCDEF", 3, "defg"), 3U);
}

TEST(ProtocolScan, FenceCloseLine) {
    // The offset includes the line ending: 2 bytes for the first line, 2 spaces, 3 backticks, 2
    // spaces and 2 for the line break give 11. Spaces around the fence are allowed, but a fourth
    // backtick makes it a different line.
    EXPECT_EQ(find_fence_close_line("a\n  ```  \r\n"), 11U);
    EXPECT_EQ(find_fence_close_line("a\n````\n"), std::nullopt);
    EXPECT_EQ(find_fence_close_line("a\n```"), 5U);
    EXPECT_EQ(find_fence_close_line(""), std::nullopt);
}

TEST(ProtocolScan, LegacySubagentRequest) {
    const struct {
        std::string reply;
        bool found;
    } cases[] = {
        {"x " + kFence + "Brackwen-Subagents\n{}\n" + kFence, true},
        {"<BRACKWEN-SUBAGENTS>{}", true},
        {"see </brackwen-subagents> here", true},
        {"the brackwen-subagents protocol is retired", false},
        {"brackwen-subagents {\"tasks\":[{\"prompt\":\"x\"}]}", true},
        {"brackwen-subagents {\"Tasks\":[{\"prompt\":\"x\"}]}", false},
        {kFence + "brackwen-tool\n{\"calls\":[]}\n" + kFence, false},
    };
    // After a fence or in a tag the name counts in either case, and even a lone closing tag is
    // enough. The bare name in prose needs an object with a lower-case "tasks" key behind it, so
    // that merely mentioning the protocol is not taken for a request.
    for (const auto& c : cases)
        EXPECT_EQ(find_legacy_subagent_request(c.reply), c.found) << c.reply;
}

TEST(ProtocolScan, AssistantPreview) {
    EXPECT_EQ(build_assistant_preview(std::string(4000, 'a')), "\"" + std::string(4000, 'a') + "\"");
    // At exactly 4000 characters nothing is cut; one more brings the truncation mark, which is
    // placed inside the quotes.
    EXPECT_EQ(build_assistant_preview(std::string(4001, 'a')),
              "\"" + std::string(4000, 'a') + "...[truncated]\"");
    EXPECT_EQ(build_assistant_preview("a\nb"), "\"a\\nb\"");
    std::string cjk;
    // Each of these characters takes 3 bytes, so the expected cut at byte 12000 shows that the
    // limit counts 4000 characters and not bytes.
    for (int i = 0; i < 4001; ++i)
        cjk += "\xe4\xb8\xad";
    EXPECT_EQ(build_assistant_preview(cjk), "\"" + cjk.substr(0, 12000) + "...[truncated]\"");
}

// ---- think tags -------------------------------------------------------------------

TEST(ThinkTags, ScanPicksEarliestThenListOrder) {
    const auto tag = scan_think_tags("a</THINK>b<think>");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->position, 1U);
    EXPECT_TRUE(tag->closing);
    EXPECT_EQ(tag->length, 8U);
    const auto mm = scan_think_tags("<Mm:Think>x");
    ASSERT_TRUE(mm);
    EXPECT_EQ(mm->length, 10U);
    EXPECT_FALSE(scan_think_tags("<thin k>"));
}

TEST(ThinkTags, TagSplitAcrossChunks) {
    const auto out = run_chunks({"<thi", "nk>I reason here.</think>The answer."});
    // Compares the list and not the joined text: the reasoning must come as one delta, with no
    // extra one for the chunk that held just "<thi".
    EXPECT_EQ(out.thinking_list, std::vector<std::string>{"I reason here."});
    EXPECT_EQ(out.chunks, "The answer.");
    EXPECT_EQ(out.deltas, "The answer.");
}

TEST(ThinkTags, ClosingTagWithoutOpenerMakesThinking) {
    // With no opening tag, everything before the closing one is taken as reasoning, provided it
    // arrives in the same chunk.
    const auto out = run_chunks({"I reason first</think>Answer"});
    EXPECT_EQ(out.thinking, "I reason first");
    EXPECT_EQ(out.chunks, "Answer");
    // Text already shown cannot be taken back: only what the chunk with the
    // closing tag holds becomes thinking.
    const auto later = run_chunks({"Shown ", "then</think>Answer"});
    EXPECT_EQ(later.thinking, "then");
    EXPECT_EQ(later.chunks, "Shown Answer");
}

TEST(ThinkTags, AnyAsciiCase) {
    // The opening and closing tags may also differ from each other in case.
    for (const char* reply : {"<THINK>r</THINK>a", "<Think>r</tHiNk>a", "<MM:THINK>r</mm:think>a"}) {
        const auto out = run_chunks({reply});
        EXPECT_EQ(out.thinking, "r") << reply;
        EXPECT_EQ(out.chunks, "a") << reply;
    }
}

TEST(ThinkTags, HeldBackPartialTagIsFlushedAtTheEnd) {
    // "<th" could still grow into a tag, so it is held until the end proves that it is ordinary
    // text.
    const auto out = run_chunks({"Value a<th"});
    EXPECT_EQ(out.chunks, "Value a<th");
    EXPECT_EQ(out.deltas, "Value a<th");
}

// ---- the filter -------------------------------------------------------------------

TEST(VisibleFilter, FencedToolRequestCutsAfterClosingFence) {
    const std::string request = kFence + "brackwen-tool\n{\"calls\":[{\"name\":\"read_file\"}]}\n" + kFence;
    const auto out = run_chunks({"Let me look.\n", request + "\nAnd more text after."});
    EXPECT_TRUE(out.stopped);
    // The request stays in the stored chunks up to its closing fence, without the newline after
    // it, while the live deltas end before it.
    EXPECT_EQ(out.chunks, "Let me look.\n" + request);
    EXPECT_EQ(out.deltas, "Let me look.\n");
}

TEST(VisibleFilter, FencedToolWithoutObject) {
    const std::string with_line = "Do.\n" + kFence + "brackwen-tool\nread_file a\n" + kFence + "\nafter";
    auto out = run_chunks({with_line});
    EXPECT_TRUE(out.stopped);
    // Without a JSON object the closing fence line marks the end, and here its newline is kept. If
    // that line never comes, there is nowhere to cut and the whole text stays, as the second half
    // shows.
    EXPECT_EQ(out.chunks, "Do.\n" + kFence + "brackwen-tool\nread_file a\n" + kFence + "\n");
    const std::string without = "Do.\n" + kFence + "brackwen-tool\nread_file a";
    out = run_chunks({without});
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.chunks, without);
}

TEST(VisibleFilter, FencedSubagentDependsOnTheTextBefore) {
    const std::string request = kFence + "brackwen-subagents\n{\"tasks\":[{\"prompt\":\"x\"}]}\n" + kFence;
    auto out = run_chunks({"Here is an example:\n" + request + "\ntail"});
    EXPECT_FALSE(out.stopped);
    out = run_chunks({"I will delegate this.\n" + request + "\ntail"});
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.chunks, "I will delegate this.\n" + request);
}

TEST(VisibleFilter, TaggedAndBareRequests) {
    auto out = run_chunks({"Ok <Brackwen-Tool>{\"calls\":[]}</BRACKWEN-TOOL> trailing"});
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.chunks, "Ok <Brackwen-Tool>{\"calls\":[]}</BRACKWEN-TOOL>");
    out = run_chunks({"Ok <brackwen-tool>read a</brackwen-tool> trailing"});
    EXPECT_EQ(out.chunks, "Ok <brackwen-tool>read a</brackwen-tool>");
    // A bare object counts as a request because of its "calls" key and ends at its closing brace.
    // Not even the two leading spaces are shown live. An object without that key is an ordinary
    // answer.
    out = run_chunks({"  {\"calls\":[{\"name\":\"x\"}]} trailing"});
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.chunks, "  {\"calls\":[{\"name\":\"x\"}]}");
    EXPECT_EQ(out.deltas, "");
    out = run_chunks({"{\"answer\": 42}"});
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.chunks, "{\"answer\": 42}");
}

TEST(VisibleFilter, RuntimeMarkerReplyIsNeverShown) {
    const std::string reply = "[Brackwen tool usage facts for this assistant message]\n- read a.txt\nDone.";
    std::vector<std::string> chunks;
    // Feeding single characters makes the filter meet each unfinished form of the marker. The
    // reply has 73 characters, fewer than the hold-back of 96, so the final flush must also refuse
    // to show it.
    for (char c : reply)
        chunks.emplace_back(1, c);
    const auto out = run_chunks(chunks);
    EXPECT_EQ(out.deltas, "");
    EXPECT_EQ(out.chunks, reply);
}

TEST(VisibleFilter, HoldBackOf96Characters) {
    events::AiStreamEmitter emitter;
    StreamSinks sinks(&emitter, "s", "m", false);
    const std::string prose(100, 'p');
    // Drives the sinks directly, because the events have to be looked at between the feeding and
    // the finish. Of 100 characters the first 4 are shown at once and the last 96 come with the
    // flush.
    split_inline_thinking(sinks, prose, kAnswerChunk);
    ASSERT_EQ(emitter.events().size(), 1U);
    EXPECT_EQ(emitter.events()[0].text, std::string(4, 'p'));
    finish_stream_sinks(sinks);
    ASSERT_EQ(emitter.events().size(), 2U);
    EXPECT_EQ(emitter.events()[1].text, std::string(96, 'p'));
}

TEST(VisibleFilter, HiddenDeltasAcceptEverything) {
    const std::string request = kFence + "brackwen-tool\n{\"calls\":[]}\n" + kFence + "\nafter";
    // With hidden deltas the filter does not look for requests at all: nothing is cut, nothing is
    // emitted and the sinks do not count as streamed.
    const auto out = run_chunks({"a ", request}, /*hide=*/true);
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.chunks, "a " + request);
    EXPECT_TRUE(out.delta_list.empty());
    EXPECT_FALSE(out.streamed);
}

TEST(VisibleFilter, NothingAfterNativeActionBoundary) {
    // The boundary piece carries no text of its own. After it both answer text and reasoning are
    // dropped.
    const auto out = run_pieces({{"Before. ", kAnswerChunk},
                                 {"", kNativeActionBoundary},
                                 {"after", kAnswerChunk},
                                 {"thought", kReasoningChunk}});
    EXPECT_EQ(out.chunks, "Before. ");
    EXPECT_TRUE(out.thinking.empty());
}

TEST(VisibleFilter, UndecidedShortAnswerIsShownAtTheEnd) {
    // Reasoning marks the request as streamed, so the loop entry would not
    // replay a short JSON answer that was never decided.
    const auto out =
        run_pieces({{"Let me think", kReasoningChunk}, {"{\"ok\": true, \"n\": 12}", kAnswerChunk}});
    EXPECT_EQ(out.deltas, "{\"ok\": true, \"n\": 12}");
    // A lone fence might be the start of a tool request, so it too stays undecided until the
    // finish.
    const auto fence = run_chunks({kFence});
    EXPECT_EQ(fence.deltas, kFence);
}

// ---- the same outcome however the reply is cut -----------------------------------

bool splits_utf8(const std::string& piece) {
    if (piece.empty()) return false;
    // Bytes of the form 10xxxxxx continue a character, so a piece that begins with one was cut in
    // the middle of it.
    if ((static_cast<unsigned char>(piece.front()) & 0xC0) == 0x80) return true;
    // A sequence cut off at the end.
    std::size_t i = piece.size();
    std::size_t back = 0;
    // Walks back over continuation bytes to the lead byte and compares the length it announces
    // with the bytes present. For a piece ending in E4 B8, back is 2 at E4, which needs 3, so the
    // character is incomplete. Four steps cover the longest sequence.
    while (i > 0 && back < 4) {
        --i;
        ++back;
        const auto b = static_cast<unsigned char>(piece[i]);
        if ((b & 0xC0) == 0x80) continue;
        if (b < 0x80) return false;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need != back;
    }
    return false;
}

// The cuts must be in ascending order and within the text, otherwise cut - from would wrap around.
// n cuts give n + 1 pieces: "abcdef" with cuts 2 and 4 becomes "ab", "cd", "ef".
std::vector<std::string> cut_at(const std::string& text, std::vector<std::size_t> cuts) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        pieces.push_back(text.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// Looks at each delta by itself, because a character divided between two deltas would be whole
// again in the joined text.
void expect_no_split(const Outcome& out, const std::string& label) {
    for (const auto& d : out.delta_list)
        EXPECT_FALSE(splits_utf8(d)) << label << " delta " << d;
    for (const auto& d : out.thinking_list)
        EXPECT_FALSE(splits_utf8(d)) << label << " thinking " << d;
}

TEST(VisibleFilterProperty, SameOutcomeForEveryCutting) {
    // No reply here has a closing think tag without its opener. That case does depend on the
    // cutting, as the test for it above shows, and would break the comparison.
    const std::vector<std::string> replies = {
        "Plain prose answer with several words, enough to pass the hold-back of ninety-six characters easily "
        "here.",
        "<think>Let me reason about it.</think>The answer is 42, as computed above in detail.",
        "<THINK>Upper-case reasoning</THINK>Then the answer follows, with 中文 characters 以及更多的文字 "
        "inside.",
        "<mm:think>思考一下这个问题</"
        "mm:think>答案是四十二。这是一个足够长的中文回答，用来测试每一个字节边界的切分是否正确。",
        "Text [Brackwen workspace tool results for this assistant message] hidden part",
        "短句",
        "{\"ok\": true}",
        "emoji 😀 and more 🎉 text after the reasoning <think>hmm 🤔</think> done",
    };
    // The fixed seed gives the same cuts in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (const auto& reply : replies) {
        const Outcome whole = run_chunks({reply});
        // Cuts fall on bytes, not characters, so they also land inside tags, markers and
        // multi-byte characters. The uncut reply is the reference; this checks that the outcomes
        // agree, not that the reference itself is right.
        for (std::size_t cut = 1; cut < reply.size(); ++cut) {
            const Outcome two = run_chunks(cut_at(reply, {cut}));
            const std::string label = reply + " @" + std::to_string(cut);
            EXPECT_EQ(two.chunks, whole.chunks) << label;
            EXPECT_EQ(two.deltas, whole.deltas) << label;
            EXPECT_EQ(two.thinking, whole.thinking) << label;
            expect_no_split(two, label);
        }
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> cuts;
            // About every fourth byte position becomes a cut, which leaves many pieces of just a
            // few bytes.
            for (std::size_t i = 1; i < reply.size(); ++i)
                if (rng() % 4 == 0) cuts.push_back(i);
            const Outcome many = run_chunks(cut_at(reply, cuts));
            EXPECT_EQ(many.chunks, whole.chunks) << reply;
            EXPECT_EQ(many.deltas, whole.deltas) << reply;
            EXPECT_EQ(many.thinking, whole.thinking) << reply;
            expect_no_split(many, reply);
        }
    }
}

TEST(VisibleFilterProperty, NothingAfterARequestWhateverTheCutting) {
    const struct {
        std::string reply;
        std::string opening;
        std::string after;
    } cases[] = {
        {"Sure.\n" + kFence + "brackwen-tool\n{\"calls\":[{\"name\":\"read_file\"}]}\n" + kFence + "\nAFTER",
         kFence + "brackwen-tool", "AFTER"},
        {"Ok <brackwen-tool>{\"calls\":[]}</brackwen-tool>AFTER", "<brackwen-tool>", "AFTER"},
        {"{\"calls\":[{\"name\":\"x\"}]}AFTER", "{\"calls\"", "AFTER"},
    };
    std::mt19937 rng(777);
    for (const auto& c : cases) {
        std::vector<std::vector<std::size_t>> cuttings;
        for (std::size_t cut = 1; cut < c.reply.size(); ++cut)
            cuttings.push_back({cut});
        for (int round = 0; round < 100; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < c.reply.size(); ++i)
                if (rng() % 3 == 0) cuts.push_back(i);
            cuttings.push_back(cuts);
        }
        for (const auto& cuts : cuttings) {
            const Outcome out = run_chunks(cut_at(c.reply, cuts));
            // Asks for less than the equality test: the text behind the request must appear
            // nowhere, and the start of the request must survive in the stored chunks.
            EXPECT_EQ(out.chunks.find(c.after), std::string::npos) << c.reply;
            EXPECT_NE(out.chunks.find(c.opening), std::string::npos) << c.reply;
            EXPECT_EQ(out.deltas.find(c.after), std::string::npos) << c.reply;
        }
    }
}

}  // namespace
}  // namespace brackwen::provider

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// A small XML pull reader over a whole document held in memory. It reports
// the document's pieces in order and never expands anything on its own: the
// DOCTYPE (internal subset included) is one opaque event, so no declared
// entity can grow the input, and text is handed out raw so that a caller
// decides which text it unescapes.
namespace brackwen::xml {

enum class EventKind : std::uint8_t {
    start,                   // <name ...>
    end,                     // </name>
    empty,                   // <name .../>
    text,                    // character data between tags, raw
    cdata,                   // <![CDATA[...]]>
    comment,                 // <!-- ... -->
    declaration,             // <?xml ...?> at the very start
    processing_instruction,  // any other <? ... ?>
    doctype,                 // <!DOCTYPE ...>, internal subset included
    end_of_document,
};

struct Event {
    EventKind kind = EventKind::end_of_document;
    std::string_view raw;      // the event's bytes in the document
    std::size_t offset = 0;    // byte offset of `raw`
    std::string_view name;     // element name (start, end, empty) or PI target
    std::string_view content;  // text, CDATA body, comment body or PI body
};

struct Attribute {
    std::string_view name;
    std::string_view raw_value;  // between the quotes, not unescaped
};

// The five predefined entities and decimal or hexadecimal character
// references resolved; any other reference is an error.
Result<std::string> unescape(std::string_view raw);

// True when an element of `document` lies more than `limit` levels deep (the
// root element is level 1), read with the pull reader and without recursion;
// it stops at the first element past the limit. A document that is not
// well-formed before that point gives false: its parser refuses it anyway.
bool nests_deeper_than(std::string_view document, std::size_t limit);

class PullReader {
  public:
    explicit PullReader(std::string_view document) : doc_(document) {}

    // The next event. An end tag must name the element it closes. Elements
    // still open at the end are left to the caller (depth() tells how many):
    // a truncated document is the caller's to judge. After end_of_document
    // every call returns end_of_document again.
    Result<Event> next();

    // The attributes of a start or empty event, in document order.
    static Result<std::vector<Attribute>> attributes(const Event& event);

    // Depth of open elements after the last event.
    std::size_t depth() const { return open_.size(); }

  private:
    Result<Event> markup(std::size_t at);
    Result<Event> tag(std::size_t at);
    Result<Event> end_tag(std::size_t at);
    Error fail(std::size_t at, std::string_view what) const;

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool finished_ = false;
};

}  // namespace brackwen::xml

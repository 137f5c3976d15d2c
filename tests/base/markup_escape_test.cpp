// The markup escape shared by the host's own pages (HTML) and the rewritten
// DOCX relationships (XML): only the apostrophe's spelling differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/xml/escape.h"

namespace brackwen::xml {
namespace {

TEST(MarkupEscape, BothSpellings) {
    struct Case {
        std::string text;
        std::string numeric;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"plain text, 中文", "plain text, 中文", "plain text, 中文"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        // References already in the text are escaped again, never trusted.
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {std::string("\0\xff", 2), std::string("\0\xff", 2), std::string("\0\xff", 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_markup(c.text, Apostrophe::numeric), c.numeric);
        EXPECT_EQ(escape_markup(c.text, Apostrophe::named), c.named);
    }
}

}  // namespace
}  // namespace brackwen::xml

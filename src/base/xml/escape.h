#pragma once

#include <string>
#include <string_view>

namespace brackwen::xml {

// How an apostrophe is written: "&#39;" is understood by every HTML and XML
// reader, "&apos;" is XML's own name for it.
enum class Apostrophe { numeric, named };

// The text with the five markup characters written as references, fit for
// element content and for an attribute value in either kind of quotes:
// & < > " and the apostrophe. Every other byte is kept.
std::string escape_markup(std::string_view text, Apostrophe apostrophe);

}  // namespace brackwen::xml

#pragma once

// A request body that is written once and never joined: the body's JSON
// text with each image's data cut out, and views of that data where it
// stands. The views point into the turn's own images and history, which
// outlive the request; the exchange writes the pieces in order as the body
// goes out. So a turn holds its images once, in the request it was given,
// however many model turns it makes.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::provider {

class BodyPieces {
  public:
    BodyPieces();

    // The string a body value holds in place of `data`: a short marker when
    // the data is written as it is inside a JSON string (printable ASCII
    // without quote or backslash, as base64 and data URLs are), else a copy
    // of the data. `data` must outlive the pieces.
    std::string hold(std::string_view data);

    // The string a body value holds in place of a JSON value already
    // written as `json_text`: the written body carries the text itself
    // where the marker and its quotes stood. The pieces keep the text.
    std::string hold_written(std::string json_text);

    // Takes the written body and cuts it at the markers. False when the
    // text does not hold every marker exactly once, in order (some other
    // string of the body looked like one); the body is then to be built
    // again without markers.
    bool cut(std::string text);

    // The body in order: text between the markers and the held data.
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    std::size_t size() const;
    // The whole body in one string (tests and logs of small bodies).
    std::string joined() const;

  private:
    std::string next_marker();

    std::string marker_prefix_;
    std::vector<std::string_view> held_;
    // Per held piece: whether it replaces a whole JSON string, quotes and all.
    std::vector<bool> held_written_;
    std::deque<std::string> owned_;
    std::string text_;
    std::vector<std::string_view> pieces_;
};

}  // namespace brackwen::provider

/*
 * Lets a JSON body be written with short markers in place of large strings or ready JSON text,
 * then cuts the written text into views around them. The hold calls number their markers in turn,
 * and the cut expects that same order, so values must be held in the order the writer will emit
 * them. After a failed cut there are no pieces.
 */
#include "agent/provider/body_pieces.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace brackwen::provider {

namespace {

// Characters a JSON writer leaves as they are inside a string.
bool written_verbatim(std::string_view data) {
    for (const char c : data) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

// A value that differs between bodies and processes, so that no text a
// user wrote is likely to hold a marker.
std::string marker_nonce() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The multiplier is odd, so different counter values give different products modulo 2^64.
    std::uint64_t mixed = now ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Sixteen digits of four bits cover all 64 bits, lowest first.
    for (int i = 0; i < 16; ++i, mixed >>= 4)
        out += kDigits[mixed & 15];
    return out;
}

// The unit separator opens and closes a marker; a JSON writer escapes it.
constexpr std::string_view kMarkerEdge = "\x1f";
// Must match the JSON writer's spelling of the edge byte, since the cut searches written text.
constexpr std::string_view kWrittenEdge = "\\u001f";

}  // namespace

BodyPieces::BodyPieces() : marker_prefix_("brackwen-body-" + marker_nonce() + "-") {}

std::string BodyPieces::next_marker() {
    std::string marker(kMarkerEdge);
    marker += marker_prefix_;
    // The number is the count before the new entry is added, so the marker must be made first.
    marker += std::to_string(held_.size());
    marker += kMarkerEdge;
    return marker;
}

std::string BodyPieces::hold(std::string_view data) {
    if (!written_verbatim(data)) return std::string(data);
    std::string marker = next_marker();
    held_.push_back(data);
    held_written_.push_back(false);
    return marker;
}

std::string BodyPieces::hold_written(std::string json_text) {
    std::string marker = next_marker();
    // Appending to a deque does not move its elements, so earlier views stay valid.
    held_.push_back(owned_.emplace_back(std::move(json_text)));
    held_written_.push_back(true);
    return marker;
}

bool BodyPieces::cut(std::string text) {
    text_ = std::move(text);
    pieces_.clear();
    const std::string opening = std::string(kWrittenEdge) + marker_prefix_;
    const std::string_view all = text_;
    std::size_t from = 0;
    std::size_t next = 0;
    for (std::size_t at = all.find(opening); at != std::string_view::npos; at = all.find(opening, from)) {
        const std::string index = std::to_string(next);
        const std::size_t index_at = at + opening.size();
        // Checking the closing edge keeps marker 1 from matching marker 10.
        if (next >= held_.size() || all.substr(index_at, index.size()) != index ||
            all.substr(index_at + index.size(), kWrittenEdge.size()) != kWrittenEdge) {
            pieces_.clear();
            return false;
        }
        std::size_t end = index_at + index.size() + kWrittenEdge.size();
        if (held_written_[next]) {
            // The marker stood as a whole string: its quotes go with it.
            if (at == from || all[at - 1] != '"' || end >= all.size() || all[end] != '"') {
                pieces_.clear();
                return false;
            }
            // In {"a":"M"} with marker M, this piece is {"a": and the text after the held value
            // starts at the last brace.
            pieces_.push_back(all.substr(from, at - 1 - from));
            ++end;
        } else {
            pieces_.push_back(all.substr(from, at - from));
        }
        pieces_.push_back(held_[next++]);
        from = end;
    }
    // Some marker never reached the text.
    if (next != held_.size()) {
        pieces_.clear();
        return false;
    }
    pieces_.push_back(all.substr(from));
    return true;
}

std::size_t BodyPieces::size() const {
    std::size_t n = 0;
    for (const auto piece : pieces_)
        n += piece.size();
    return n;
}

std::string BodyPieces::joined() const {
    std::string out;
    out.reserve(size());
    for (const auto piece : pieces_)
        out += piece;
    return out;
}

}  // namespace brackwen::provider

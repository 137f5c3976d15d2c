#include "core/office/office_preview.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/base64.h"
#include "base/hash.h"
#include "base/json/json_writer.h"
#include "core/office/docx_visual_preview.h"
#include "core/office/metafile.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

void append_image(PreviewImageState& state, std::string id, std::string_view mime, std::string_view bytes) {
    state.total += bytes.size();
    OfficePreviewImage image;
    image.id = std::move(id);
    image.mime_type = std::string(mime);
    image.data_base64 = encode_base64(bytes);
    state.images.push_back(std::move(image));
}

// What the Markdown preview of a package learnt that the visual preview of
// the same bytes would learn again: which XML parts lie within the depth
// bound. A tab opens a file with open_office_file and at once asks for its
// visual preview data, and the nesting check would otherwise parse every
// part a second time (seconds for a sheet of 200,000 rows). An entry is
// keyed by the bytes' size and SHA-256, so a file rewritten in place, even
// to its old size and time, is checked afresh; it holds entry indices only
// (at most kZipEntryCountLimit, 32 KiB), and the two newest are kept.
class CheckedPackages {
  public:
    void remember(std::uint64_t size, std::string digest, std::vector<std::uint64_t> parts) {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.size == size && e.digest == digest; });
        entries_.push_front({size, std::move(digest), std::move(parts)});
        if (entries_.size() > kKept) entries_.pop_back();
    }
    std::vector<std::uint64_t> parts(std::uint64_t size, std::string_view digest) const {
        const std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.size == size && e.digest == digest) return e.parts;
        return {};
    }

  private:
    static constexpr std::size_t kKept = 2;
    struct Entry {
        std::uint64_t size = 0;
        std::string digest;
        std::vector<std::uint64_t> parts;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

CheckedPackages& checked_packages() {
    static CheckedPackages packages;
    return packages;
}

bool is_package_family(OfficeContainerFamily family) {
    return family == OfficeContainerFamily::Word || family == OfficeContainerFamily::Excel ||
           family == OfficeContainerFamily::PowerPoint;
}

}  // namespace

void add_preview_image(PreviewImageState& state, std::string id, std::string_view bytes,
                       std::optional<std::string_view> hint) {
    if (state.images.size() >= kPreviewImageCountLimit || bytes.empty() || bytes.size() > kPreviewImageLimit) {
        state.images_incomplete = true;
        return;
    }
    if (const auto mime = sniff_image_mime_type(bytes)) {
        if (state.total + bytes.size() > kPreviewImageTotalLimit) {
            state.images_incomplete = true;
            return;
        }
        append_image(state, std::move(id), *mime, bytes);
        return;
    }
    if (!hint) {
        state.images_incomplete = true;
        return;
    }
    std::string_view letters = *hint;
    while (!letters.empty() && letters.front() == '.') letters.remove_prefix(1);
    std::string lower(letters);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower != "emf" && lower != "wmf") {
        state.images_incomplete = true;
        return;
    }
    auto png = convert_metafile_to_png(bytes, letters);
    if (!png || png->size() > kPreviewImageLimit || state.total + png->size() > kPreviewImageTotalLimit) {
        state.images_incomplete = true;
        return;
    }
    append_image(state, std::move(id), "image/png", *png);
}

PreviewImageState collect_document_images(const OfficeDocument& document) {
    PreviewImageState state;
    if (document.family == OfficeContainerFamily::Word) {
        // std::map orders its keys by unsigned byte comparison already.
        for (const auto& [id, entry] : document.media) {
            add_preview_image(state, id, entry.bytes,
                              entry.extension ? std::optional<std::string_view>(*entry.extension) : std::nullopt);
        }
    } else if (document.family == OfficeContainerFamily::LegacyWord) {
        for (std::size_t i = 0; i < document.pictures.size(); ++i) {
            add_preview_image(state, "doc-image-" + std::to_string(i), document.pictures[i].bytes,
                              std::string_view(document.pictures[i].hint));
        }
    }
    return state;
}

bool cut_preview_markdown(std::string& markdown) {
    // A text of no more bytes than the limit holds no more scalar values.
    if (markdown.size() <= kPreviewCharacterLimit) return false;
    std::size_t characters = 0;
    std::size_t last_line_feed = std::string::npos;
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(markdown[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (characters == kPreviewCharacterLimit) {
            markdown.resize(last_line_feed != std::string::npos ? last_line_feed + 1 : i);
            return true;
        }
        ++characters;
        if (byte == '\n') last_line_feed = i;
    }
    return false;
}

Result<OfficePreviewDocument> open_office_file(std::string path) {
    auto loaded = load_office_document(std::move(path));
    if (!loaded) return std::move(loaded).error();
    OfficePreviewDocument reply;
    {
        auto document = read_office_document(loaded->family, loaded->bytes);
        if (!document) return make_error("Unable to preview Office file: " + document.message());
        if (is_package_family(loaded->family))
            checked_packages().remember(loaded->bytes.size(), sha256_hex(loaded->bytes),
                                        std::move(document->parts_within_depth));
        PreviewImageState images = collect_document_images(*document);
        reply.markdown = std::move(document->markdown);
        reply.truncated = cut_preview_markdown(reply.markdown);
        reply.images = std::move(images.images);
        reply.images_incomplete = images.images_incomplete;
    }
    reply.path = std::move(loaded->path);
    reply.name = std::move(loaded->name);
    reply.format = std::string(kind_name(loaded->kind));
    reply.size = loaded->size;
    reply.modified_ms = loaded->modified_ms;
    return reply;
}

std::string to_json_text(const OfficePreviewDocument& document) {
    // Escaped text grows; the rest leaves room for the envelope a caller
    // wraps around the text without moving it to a larger buffer.
    std::size_t reserve = document.markdown.size() * 2 + document.path.size() * 2 + document.name.size() * 2 + 512;
    for (const auto& image : document.images) reserve += image.data_base64.size() + image.id.size() + 64;
    std::string out;
    out.reserve(reserve);
    auto key_string = [&out](std::string_view key, std::string_view value) {
        out += '"';
        out += key;
        out += "\":";
        json::append_escaped_string(out, value);
    };
    out += '{';
    key_string("path", document.path);
    out += ',';
    key_string("name", document.name);
    out += ',';
    key_string("format", document.format);
    out += ',';
    key_string("markdown", document.markdown);
    out += document.truncated ? ",\"truncated\":true" : ",\"truncated\":false";
    out += ",\"images\":[";
    for (std::size_t i = 0; i < document.images.size(); ++i) {
        const OfficePreviewImage& image = document.images[i];
        if (i > 0) out += ',';
        out += '{';
        key_string("id", image.id);
        out += ',';
        key_string("mime_type", image.mime_type);
        out += ",\"data_base64\":\"";
        out += image.data_base64;  // base64 needs no escaping
        out += "\"}";
    }
    out += ']';
    out += document.images_incomplete ? ",\"images_incomplete\":true" : ",\"images_incomplete\":false";
    out += ",\"size\":" + std::to_string(document.size);
    out += ",\"modified_ms\":" + std::to_string(document.modified_ms);
    out += '}';
    return out;
}

Result<std::string> read_visual_preview_data(std::string path, VisualPreviewKind kind) {
    auto loaded = load_office_document(std::move(path));
    if (!loaded) return std::move(loaded).error();
    switch (kind) {
        case VisualPreviewKind::docx:
            if (loaded->kind != OfficeFileKind::docx || loaded->family != OfficeContainerFamily::Word)
                return make_error("Path is not a DOCX preview file");
            if (loaded->size > kVisualPreviewLimit) return make_error("DOCX file exceeds the 20 MiB visual preview limit");
            break;
        case VisualPreviewKind::pptx:
            if (loaded->kind != OfficeFileKind::pptx) return make_error("Path is not a PPTX preview file");
            if (loaded->size > kVisualPreviewLimit) return make_error("PPTX file exceeds the 20 MiB visual preview limit");
            break;
        case VisualPreviewKind::xlsx:
            if (loaded->kind != OfficeFileKind::xlsx || loaded->family != OfficeContainerFamily::Excel)
                return make_error("Path is not an XLSX preview file");
            if (loaded->size > kVisualPreviewLimit) return make_error("XLSX file exceeds the 20 MiB visual preview limit");
            break;
    }
    // The page's renderers walk the parts recursively: a part nested past
    // the bound is refused here rather than handed to them.
    // Parts the Markdown preview of these very bytes parsed are not parsed again.
    const auto checked = checked_packages().parts(loaded->bytes.size(), sha256_hex(loaded->bytes));
    if (auto nesting = check_package_nesting(loaded->bytes, checked); !nesting && is_office_nesting_too_deep(nesting.error()))
        return make_error("Unable to preview Office file: " + nesting.message());
    if (kind == VisualPreviewKind::docx) return build_docx_visual_preview(std::move(loaded->bytes));
    return std::move(loaded->bytes);
}

}  // namespace brackwen::core::office

/*
 * Rebuilds a DOCX package held in memory into a preview copy in which the EMF and WMF pictures
 * under word/media/ are PNGs and external relationships are gone. The work runs in three passes
 * over the archive's entries: collect the names and count the metafiles, convert the metafiles,
 * then write the entries in their original order. The conversion map built in the second pass
 * drives the third, which renames the pictures, redirects relationship targets and declares the
 * PNG content type. Output goes through a libzip callback source into a buffer with a size limit,
 * and a flag on that sink tells a limit refusal apart from other write failures.
 */
#include "core/office/docx_visual_preview.h"

#include <re2/re2.h>

#include <cstring>
#include <deque>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/encoding/utf8.h"
#include "base/invariant.h"
#include "base/unicode.h"
#include "base/xml/escape.h"
#include "base/xml/pull_reader.h"
#include "core/office/metafile.h"
#include "core/office/office_zip.h"

namespace brackwen::core::office {

namespace {

constexpr std::string_view kPngDefault = R"(<Default Extension="png" ContentType="image/png"/>)";

// This form is the shared key for the name set, the conversion map and resolved relationship
// targets. Two spellings of one path meet only if both sides go through the same folding:
// "word\Media\Image1.EMF" becomes "word/media/image1.emf".
std::string normalize_docx_entry_name(std::string_view name) {
    std::string out = ascii_lower(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Expects a name already passed through normalize_docx_entry_name; the comparisons are
// case-sensitive and look for forward slashes. The prefix itself is 11 characters long.
bool is_metafile_entry(std::string_view normalized) {
    return normalized.size() >= 11 && normalized.starts_with("word/media/") &&
           (normalized.ends_with(".emf") || normalized.ends_with(".wmf"));
}

// Compiled on first use and kept for the life of the process. The pattern ignores case, lets a tag
// span lines and takes either quote style, but matches only a self-closing Default element.
const RE2& png_content_type_regex() {
    static const RE2 pattern(R"((?is)<Default\b[^>]*\bExtension\s*=\s*["']png["'][^>]*/>)");
    if (!pattern.ok()) invariant_violation("PNG content type regex must compile");
    return pattern;
}

// Drops a namespace prefix, so "r:Target" and "Target" compare alike. The result is a view into
// the argument.
std::string_view local_part(std::string_view qualified) {
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// A raw value carried into a rebuilt element: only a double quote (legal
// between apostrophes in the source) needs a reference between the double
// quotes the element is written with.
std::string requote_raw(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c == '"') {
            out += "&quot;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// What the caller does with one Relationship element. For write, the text is either the element's
// raw source or a rebuilt tag; for drop it is empty.
struct RelationshipRewrite {
    enum class Kind { drop, write, fail } kind = Kind::write;
    std::string text;  // the element to write, or the failure message
};

// Resolves the target against the folder of the part that owns the relationships and looks the
// result up in the conversions. With base folder "word", the target "media/image1.emf" gives the
// key "word/media/image1.emf"; if that became "word/media/image1.png", the element is rebuilt with
// "media/image1.png". A target that is missing, contains "://", climbs above the package root or
// matches no conversion leaves the element as it was.
RelationshipRewrite rewrite_relationship(const xml::Event& element, std::string_view base_folder,
                                         const DocxConversionMap& conversions) {
    auto fail = [](std::string message) { return RelationshipRewrite{RelationshipRewrite::Kind::fail, std::move(message)}; };
    const RelationshipRewrite unchanged{RelationshipRewrite::Kind::write, std::string(element.raw)};
    auto attributes = xml::PullReader::attributes(element);
    if (!attributes) return fail("Unable to parse DOCX relationship attribute: " + attributes.message());
    bool external = false;
    std::optional<std::string> target;
    std::size_t target_index = 0;
    for (std::size_t i = 0; i < attributes->size(); ++i) {
        const xml::Attribute& attribute = (*attributes)[i];
        const std::string_view local = local_part(attribute.name);
        if (local == "TargetMode") {
            auto mode = xml::unescape(attribute.raw_value);
            if (!mode) return fail("Unable to decode DOCX relationship mode: " + mode.message());
            external = ascii_iequals(*mode, "External");
        } else if (local == "Target") {
            auto value = xml::unescape(attribute.raw_value);
            if (!value) return fail("Unable to decode DOCX relationship target: " + value.message());
            target = std::move(*value);
            // The index lets the rebuild below replace this one attribute and carry the others
            // over in their original order.
            target_index = i;
        }
    }
    // Decided after the loop because TargetMode may stand after Target in the tag. An external
    // relationship is dropped whatever its target says.
    if (external) return {RelationshipRewrite::Kind::drop, {}};
    if (!target) return unchanged;
    // A view into target, so target must stay unmodified while it is in use. It keeps the original
    // separators for the rewritten value; path is the copy with slashes unified for the lookup.
    const std::string_view before_fragment = std::string_view(*target).substr(0, target->find('#'));
    std::string path(before_fragment);
    for (char& c : path)
        if (c == '\\') c = '/';
    // The path is empty for a target that is blank or only a fragment, such as "#top".
    if (path.empty() || path.find("://") != std::string::npos) return unchanged;

    std::vector<std::string_view> components;
    // A leading slash means the target starts at the package root, so the base folder contributes
    // components only to relative targets.
    if (path.front() != '/') {
        std::size_t start = 0;
        while (start < base_folder.size()) {
            std::size_t end = base_folder.find('/', start);
            if (end == std::string_view::npos) end = base_folder.size();
            if (end > start) components.push_back(base_folder.substr(start, end - start));
            start = end + 1;
        }
    }
    // The npos guard covers a path made of slashes alone, where substr would otherwise be given a
    // position past the end and throw.
    const std::string_view stripped = std::string_view(path).substr(path.find_first_not_of('/') == std::string::npos
                                                                         ? path.size()
                                                                         : path.find_first_not_of('/'));
    std::size_t start = 0;
    while (start <= stripped.size()) {
        std::size_t end = stripped.find('/', start);
        if (end == std::string_view::npos) end = stripped.size();
        const std::string_view piece = stripped.substr(start, end - start);
        // Moved on before the checks below, since their continue statements would otherwise repeat
        // the same piece forever.
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // More ".." steps than there are folders: the target names nothing inside the package,
            // so it is not matched.
            if (components.empty()) return unchanged;
            components.pop_back();
            continue;
        }
        components.push_back(piece);
    }
    std::string key;
    for (std::string_view c : components) {
        if (!key.empty()) key.push_back('/');
        key.append(c);
    }
    // The conversion keys are normalized entry names, hence the lowercasing here; backslashes were
    // already turned into slashes above.
    const auto found = conversions.find(ascii_lower(key));
    if (found == conversions.end()) return unchanged;

    const std::string& png_name = found->second.png_name;
    const std::string file_name = png_name.substr(png_name.rfind('/') == std::string::npos ? 0 : png_name.rfind('/') + 1);
    // A trailing separator can get this far because empty pieces are skipped while resolving:
    // "media/image1.emf/" finds the same key as "media/image1.emf", yet it has no last component
    // to replace.
    if (before_fragment.empty() || before_fragment.back() == '/' || before_fragment.back() == '\\')
        return fail("DOCX relationship target is invalid");
    // Only the last component changes and the folder part keeps its original spelling. That works
    // because choose_png_name leaves the PNG in the metafile's own folder. A fragment is put back
    // after the new name.
    const auto separator = before_fragment.find_last_of("/\\");
    std::string new_target(separator == std::string_view::npos ? std::string_view() : before_fragment.substr(0, separator + 1));
    new_target += file_name;
    const auto hash = target->find('#');
    if (hash != std::string::npos) new_target += target->substr(hash);

    std::string rebuilt = "<" + std::string(element.name);
    for (std::size_t i = 0; i < attributes->size(); ++i) {
        const xml::Attribute& attribute = (*attributes)[i];
        rebuilt += " " + std::string(attribute.name) + "=\"";
        // The new target was decoded before it was edited, so it needs full escaping. The other
        // values are still in their raw escaped form, and escaping them again would turn "&amp;"
        // into "&amp;amp;".
        rebuilt += i == target_index ? xml::escape_markup(new_target, xml::Apostrophe::named)
                                     : requote_raw(attribute.raw_value);
        rebuilt += "\"";
    }
    // A start tag must stay open, because the caller writes its content and end tag from later
    // events.
    rebuilt += element.kind == xml::EventKind::empty ? "/>" : ">";
    return {RelationshipRewrite::Kind::write, std::move(rebuilt)};
}

// The writer's sink: libzip asks it to read, write and seek, and every write
// goes through the bounded buffer.
struct PreviewSink {
    // The buffer carries its own write position, separate from read_position. The error field is
    // what libzip fetches through ZIP_SOURCE_ERROR after a command returned -1.
    BoundedPreviewBuffer buffer;
    std::uint64_t read_position = 0;
    zip_error_t error{};
    bool limit_hit = false;
};

// The size check of a command's arguments (libzip's ZIP_SOURCE_GET_ARGS,
// through the loaded library).
template <typename T>
T* source_args(void* data, zip_uint64_t length, zip_error_t* error) {
    if (length < sizeof(T)) {
        libzip().zip_error_set(error, ZIP_ER_INVAL, 0);
        return nullptr;
    }
    return static_cast<T*>(data);
}

// Failing commands record their reason in sink->error and return -1. The sink is borrowed through
// userdata and must outlive the archive that writes to it.
zip_int64_t preview_sink_callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* sink = static_cast<PreviewSink*>(userdata);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // The bitmap announces which commands libzip may send, and -1 ends the argument list.
            // A command added here needs a case below, or it falls to the default and fails as
            // unsupported.
            return libzip().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_OPEN: sink->read_position = 0; return 0;
        case ZIP_SOURCE_READ: {
            // The unsigned subtraction is guarded because the read position can lie past the end,
            // for instance after the buffer was cleared. A result of 0 bytes tells libzip that the
            // end is reached.
            const std::uint64_t available =
                sink->read_position < sink->buffer.bytes.size() ? sink->buffer.bytes.size() - sink->read_position : 0;
            const std::uint64_t n = std::min<std::uint64_t>(available, length);
            if (n > 0) std::memcpy(data, sink->buffer.bytes.data() + sink->read_position, n);
            sink->read_position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = source_args<zip_stat_t>(data, length, &sink->error);
            if (!stat) return -1;
            libzip().zip_stat_init(stat);
            stat->size = sink->buffer.bytes.size();
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return libzip().zip_error_to_data(&sink->error, data, length);
        // Nothing to release: the sink belongs to the function that created the source.
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t target = libzip().zip_source_seek_compute_offset(
                sink->read_position, sink->buffer.bytes.size(), data, length, &sink->error);
            if (target < 0) return -1;
            sink->read_position = static_cast<std::uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(sink->read_position);
        // Writing starts from an empty buffer. The limit_hit flag is left alone, so a refusal
        // stays on record.
        case ZIP_SOURCE_BEGIN_WRITE:
            sink->buffer.bytes.clear();
            sink->buffer.position = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const Status written =
                write_bounded_preview_buffer(sink->buffer, std::string_view(static_cast<const char*>(data), length));
            if (!written) {
                // Exceeding the limit is the one failure write_bounded_preview_buffer returns, so
                // the flag can be set without inspecting the error.
                sink->limit_hit = true;
                libzip().zip_error_set(&sink->error, ZIP_ER_WRITE, EFBIG);
                return -1;
            }
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = source_args<zip_source_args_seek_t>(data, length, &sink->error);
            if (!args) return -1;
            const SeekFrom from = args->whence == SEEK_SET   ? SeekFrom::start
                                  : args->whence == SEEK_END ? SeekFrom::end
                                                             : SeekFrom::current;
            auto moved = seek_bounded_preview_buffer(sink->buffer, from, args->offset);
            if (!moved) {
                // A seek can also fail on a negative or overflowing position, which is not a size
                // refusal, so the flag depends on the error's kind.
                if (is_docx_preview_too_large(moved.error())) sink->limit_hit = true;
                libzip().zip_error_set(&sink->error, ZIP_ER_SEEK, EINVAL);
                return -1;
            }
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(sink->buffer.position);
        case ZIP_SOURCE_COMMIT_WRITE: return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            sink->buffer.bytes.clear();
            sink->buffer.position = 0;
            return 0;
        case ZIP_SOURCE_REMOVE: return 0;
        default: libzip().zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

struct EntryPlan {
    std::string stored_name;
    bool folder = false;
    std::string write_name;
    std::string data;
};

// Picks an unused name in the metafile's folder and reserves it. With both image1.emf and
// image1.wmf present and no image1.png, the first gets image1.png and the second
// image1-brackwen-preview-1.png. The set must already hold the archive's own names, or a PNG could
// take the name of an existing entry.
std::string choose_png_name(std::string_view stored_name, std::unordered_set<std::string>& names) {
    const auto dot = stored_name.rfind('.');
    const std::string stem(dot == std::string_view::npos ? stored_name : stored_name.substr(0, dot));
    std::string candidate = stem + ".png";
    for (std::uint64_t n = 1; names.contains(normalize_docx_entry_name(candidate)); ++n)
        candidate = stem + "-brackwen-preview-" + std::to_string(n) + ".png";
    // Reserved in normalized form, so a later name that differs only in case or slashes also
    // counts as taken.
    names.insert(normalize_docx_entry_name(candidate));
    return candidate;
}

}  // namespace

// The attached DocxPreviewTooLarge detail is what is_docx_preview_too_large looks for; the message
// text plays no part in the test.
Error docx_preview_too_large_error() {
    return Error{std::string(kDocxPreviewTooLarge), ErrorKind::other, DocxPreviewTooLarge{}};
}

bool is_docx_preview_too_large(const Error& error) {
    return error.detail_as<DocxPreviewTooLarge>() != nullptr;
}

// Writes at the buffer's position, overwriting first and then appending. With "abcdef", position 4
// and data "XYZ", the end is 7 and the overlap 2: "ef" becomes "XY", "Z" is appended, and the
// buffer reads "abcdXYZ" with position 7. The limit is checked before anything changes, so a
// refused write leaves both bytes and position intact. Empty data succeeds at whatever position
// and adds no padding.
Status write_bounded_preview_buffer(BoundedPreviewBuffer& buffer, std::string_view data) {
    if (data.empty()) return ok_status();
    std::uint64_t end = 0;
    // The sum is checked for wraparound first, since a wrapped end would look small and pass the
    // limit test.
    if (__builtin_add_overflow(buffer.position, data.size(), &end) || end > buffer.limit)
        return docx_preview_too_large_error();
    // A seek past the end does not grow the buffer; the gap is filled with zero bytes here, once
    // something is written there. It also guarantees that the subtraction for the overlap cannot
    // underflow.
    if (buffer.position > buffer.bytes.size()) buffer.bytes.resize(static_cast<std::size_t>(buffer.position), '\0');
    const auto at = static_cast<std::size_t>(buffer.position);
    const std::size_t overlap = std::min(data.size(), buffer.bytes.size() - at);
    buffer.bytes.replace(at, overlap, data.substr(0, overlap));
    buffer.bytes.append(data.substr(overlap));
    buffer.position = end;
    return ok_status();
}

// Moves the write position without touching the bytes. Landing past the current end is allowed up
// to the limit.
Result<std::uint64_t> seek_bounded_preview_buffer(BoundedPreviewBuffer& buffer, SeekFrom from, std::int64_t offset) {
    std::uint64_t target = 0;
    if (from == SeekFrom::start) {
        if (offset < 0) return make_error(ErrorKind::invalid_argument, "invalid seek to a negative position");
        target = static_cast<std::uint64_t>(offset);
    } else {
        const std::uint64_t base = from == SeekFrom::end ? buffer.bytes.size() : buffer.position;
        if (offset < 0) {
            // Negating the smallest 64-bit value directly would overflow, so one is added before
            // the negation and again after it. For offset -3 this gives 2 + 1 = 3, and from base
            // 10 the target is 7.
            const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
            if (back > base) return make_error(ErrorKind::invalid_argument, "invalid seek to a negative position");
            target = base - back;
        } else if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target)) {
            return make_error(ErrorKind::invalid_argument, "invalid seek past the end of the address space");
        }
    }
    // The position moves even when the limit check refuses it, so a later non-empty write from
    // there is refused too.
    buffer.position = target;
    if (target > buffer.limit)
        return docx_preview_too_large_error();
    return target;
}

std::string format_docx_preview_write_error(std::string_view context, std::string_view error) {
    return std::string(context) + ": " + std::string(error);
}

// Streams the part through the pull reader and copies events to the output, changing only
// Relationship elements and the spelling of end tags. A parse failure, bad UTF-8 or an unexpected
// part path fails the whole call, so no partial text is returned.
Result<std::string> rewrite_docx_relationship_part(std::string_view stored_name, std::string_view data,
                                                   const DocxConversionMap& conversions) {
    const std::string name(stored_name);
    if (const auto invalid = utf8::find_invalid(data))
        return make_error("DOCX relationship part " + name + " is not UTF-8: " + utf8::describe(*invalid));
    std::string slashed(stored_name);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    std::string base_folder;
    // The package's own relationship part resolves from the root, so its base folder stays empty.
    // Otherwise the folder is what precedes "/_rels/": "word/_rels/document.xml.rels" gives
    // "word".
    if (!ascii_iequals(slashed, "_rels/.rels")) {
        const std::string lower = ascii_lower(slashed);
        const auto at = lower.rfind("/_rels/");
        // The search runs on the lowercased copy while the folder is cut from the original
        // spelling; ASCII lowercasing keeps the length, so the offset fits both. Skipping 7
        // characters passes "/_rels/", and the minimum of 6 below demands at least one character
        // before ".rels".
        const std::string_view rest = at == std::string::npos ? std::string_view() : std::string_view(lower).substr(at + 7);
        if (at == std::string::npos || rest.size() < 6 || !rest.ends_with(".rels"))
            return make_error("DOCX relationship part has an invalid path: " + name);
        base_folder = slashed.substr(0, at);
    }
    std::string out;
    out.reserve(data.size());
    xml::PullReader reader(data);
    // Above zero while inside a dropped Relationship that had a separate end tag. Its start sets
    // 1, a nested start makes 2, and the matching ends bring it back to 0; the last of these is
    // swallowed as well, so no stray end tag reaches the output. Self-closing elements leave the
    // depth unchanged.
    int skip_depth = 0;
    for (;;) {
        auto event = reader.next();
        if (!event) return make_error("Unable to parse DOCX relationship part " + name + ": " + event.message());
        if (skip_depth > 0) {
            if (event->kind == xml::EventKind::start) ++skip_depth;
            if (event->kind == xml::EventKind::end) --skip_depth;
            // Without this check a document that ended while skipping would keep the loop asking
            // for more events.
            if (event->kind == xml::EventKind::end_of_document)
                return make_error("DOCX relationship part " + name + " ended inside an external relationship");
            continue;
        }
        if (event->kind == xml::EventKind::end_of_document) break;
        if ((event->kind == xml::EventKind::start || event->kind == xml::EventKind::empty) &&
            local_part(event->name) == "Relationship") {
            RelationshipRewrite rewrite = rewrite_relationship(*event, base_folder, conversions);
            if (rewrite.kind == RelationshipRewrite::Kind::fail) return make_error(std::move(rewrite.text));
            if (rewrite.kind == RelationshipRewrite::Kind::drop) {
                if (event->kind == xml::EventKind::start) skip_depth = 1;
                continue;
            }
            out += rewrite.text;
            continue;
        }
        // Written from the name alone, which also closes Relationship start tags rebuilt above.
        if (event->kind == xml::EventKind::end) {
            out += "</";
            out += event->name;
            out += ">";
            continue;
        }
        out += event->raw;
    }
    return out;
}

// Adds a PNG default just before the last closing Types tag. The data comes back unchanged if it
// is not valid UTF-8, already declares PNG, or has no literal "</Types>", as with a prefixed root
// element. Existing defaults for the metafile extensions stay in place.
std::string edit_docx_content_types(std::string data) {
    if (!utf8::is_valid(data)) return data;
    if (RE2::PartialMatch(data, png_content_type_regex())) return data;
    const auto at = data.rfind("</Types>");
    if (at == std::string::npos) return data;
    data.insert(at, kPngDefault);
    return data;
}

// Returns the finished archive's bytes, or the first failure met. Relationship parts are rewritten
// even when there are no metafiles, so external relationships are removed in that case too.
Result<std::string> build_docx_visual_preview(std::string bytes) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return make_error("DOCX archive is invalid: " + archive.message());
    // A negative count is treated as an empty archive rather than being cast to a huge unsigned
    // number.
    const zip_int64_t signed_count = libzip().zip_get_num_entries(archive->get(), 0);
    const auto count = static_cast<zip_uint64_t>(signed_count < 0 ? 0 : signed_count);

    // Inspection: every name, and the metafile count, before any conversion.
    std::unordered_set<std::string> names;
    // Leaves room for the PNG names that the conversion pass adds to the set.
    names.reserve(static_cast<std::size_t>(count) * 2);
    std::size_t metafiles = 0;
    const ZipLocalHeaders headers(bytes);
    for (zip_uint64_t i = 0; i < count; ++i) {
        auto located = headers.locate(archive->get(), i);
        if (!located) return make_error("Unable to inspect DOCX preview entry: " + located.message());
        const char* name = libzip().zip_get_name(archive->get(), i, ZIP_FL_ENC_RAW);
        const std::string normalized = normalize_docx_entry_name(name ? name : "");
        // The counter rises only for metafiles, thanks to the short circuit. The 65th ends the
        // call before conversion work has been spent on the others.
        if (is_metafile_entry(normalized) && ++metafiles > kDocxMetafileLimit)
            return make_error("DOCX visual preview exceeds the 64 metafile conversion limit");
        names.insert(normalized);
    }

    // Conversion: every metafile to PNG before anything is written.
    DocxConversionMap conversions;
    std::uint64_t png_total = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        libzip().zip_stat_init(&stat);
        ZipFile file(libzip().zip_fopen_index(archive->get(), i, 0));
        if (!file || libzip().zip_stat_index(archive->get(), i, 0, &stat) != 0)
            return make_error("Unable to read DOCX preview entry: " + zip_archive_error(archive->get()));
        const std::string stored(stat.name ? stat.name : "");
        const std::string normalized = normalize_docx_entry_name(stored);
        if (!is_metafile_entry(normalized)) continue;
        // The size field means something only when libzip sets its valid bit; otherwise 0 is
        // passed.
        auto data = read_zip_entry_capped(file.get(), (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
        if (!data) return make_error("Unable to read DOCX metafile: " + data.message());
        // The last three characters of the normalized name, "emf" or "wmf", tell the converter
        // which format to expect.
        auto png = convert_metafile_to_png(*data, normalized.substr(normalized.size() - 3));
        if (!png) return make_error("Unable to convert DOCX metafile " + stored + ": " + png.message());
        if (png->size() > kConvertedPngLimit) return make_error("Converted DOCX metafile exceeds the 12 MiB limit");
        png_total += png->size();
        // Checked after each image, so conversion stops at the first one that takes the sum over
        // the limit.
        if (png_total > kDocxPngTotalLimit) return make_error("Converted DOCX metafiles exceed the 48 MiB total limit");
        std::string png_name = choose_png_name(stored, names);
        // Names differing only in case or slash style share one key, for example
        // "word/media/A.EMF" and "word/media/a.emf". A relationship target could not tell them
        // apart, and the writing pass moves each PNG out of the map once, so duplicates are
        // refused.
        if (conversions.contains(normalized)) return make_error("DOCX contains duplicate metafile entries: " + stored);
        conversions.emplace(normalized, ConvertedDocxMetafile{std::move(png_name), std::move(*png)});
    }

    // Writing: the same entries in the same order into a bounded buffer.
    auto source = open_zip_in_memory(bytes);
    if (!source) return make_error("DOCX archive is invalid: " + source.message());
    // Declared before the output archive, so on an early return it is destroyed after the archive
    // whose callback points at it.
    PreviewSink sink;
    sink.buffer.bytes.reserve(bytes.size());
    libzip().zip_error_init(&sink.error);
    zip_error_t open_error;
    libzip().zip_error_init(&open_error);
    zip_source_t* target = libzip().zip_source_function_create(preview_sink_callback, &sink, &open_error);
    if (!target) return make_error(format_docx_preview_write_error("Unable to write DOCX preview entry", libzip().zip_error_strerror(&open_error)));
    zip_t* writer = libzip().zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (!writer) {
        // A successful open hands the source to the archive; after a failure it still belongs to
        // this function. The error text is copied before zip_error_fini, which may free the string
        // behind it.
        libzip().zip_source_free(target);
        std::string text = libzip().zip_error_strerror(&open_error);
        libzip().zip_error_fini(&open_error);
        return make_error(format_docx_preview_write_error("Unable to write DOCX preview entry", text));
    }
    libzip().zip_error_fini(&open_error);
    ZipArchive output(writer);
    // A deque keeps its elements in place as it grows. In a vector, reallocation would move the
    // strings, and short ones stored inside the string object would leave libzip with dangling
    // pointers.
    std::deque<std::string> kept;  // entry data lives until the archive is finished
    // The sink records when the 64 MiB bound stopped a write, so that refusal
    // is known by that flag, whatever text libzip wraps around it.
    auto write_error = [&](std::string_view context) -> Error {
        if (sink.limit_hit) return docx_preview_too_large_error();
        return make_error(format_docx_preview_write_error(context, zip_archive_error(output.get())));
    };
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        libzip().zip_stat_init(&stat);
        ZipFile file(libzip().zip_fopen_index(source->get(), i, 0));
        if (!file || libzip().zip_stat_index(source->get(), i, 0, &stat) != 0)
            return make_error("Unable to read DOCX preview entry: " + zip_archive_error(source->get()));
        const std::string stored(stat.name ? stat.name : "");
        const std::string normalized = normalize_docx_entry_name(stored);
        // Folder entries carry no data, so they are added as directories and skip the conversion
        // and rewriting below.
        if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) {
            const zip_int64_t index = libzip().zip_dir_add(output.get(), stored.c_str(), ZIP_FL_ENC_RAW);
            if (index < 0) return write_error("Unable to write DOCX preview directory");
            const auto at = static_cast<zip_uint64_t>(index);
            libzip().zip_set_file_compression(output.get(), at, ZIP_CM_STORE, 0);
            // A fixed timestamp makes the entry independent of the clock. The DOS date 0x0021 is
            // 33 = 1 * 32 + 1: month 1, day 1, year 0 counted from 1980.
            libzip().zip_file_set_dostime(output.get(), at, 0, 0x0021, 0);
            // For Unix the upper 16 bits hold the file mode: 040755 is a directory with
            // permissions 755, and 0100644 further down is a regular file with 644.
            libzip().zip_file_set_external_attributes(output.get(), at, 0, ZIP_OPSYS_UNIX, 040755u << 16);
            continue;
        }
        std::string name = stored;
        std::string data;
        // This lookup uses the same normalized key as the conversion pass. A converted picture is
        // written under its new name without its original bytes being read again.
        if (const auto converted = conversions.find(normalized); converted != conversions.end()) {
            name = converted->second.png_name;
            data = std::move(converted->second.png_bytes);
        } else {
            auto read = read_zip_entry_capped(file.get(), (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
            if (!read) return make_error("Unable to read DOCX preview entry: " + read.message());
            data = std::move(*read);
            if (normalized.ends_with(".rels")) {
                auto rewritten = rewrite_docx_relationship_part(stored, data, conversions);
                if (!rewritten) return std::move(rewritten).error();
                data = std::move(*rewritten);
            } else if (normalized == "[content_types].xml" && !conversions.empty()) {
                // Needed only when PNG entries were introduced, hence the test for a non-empty
                // map.
                data = edit_docx_content_types(std::move(data));
            }
        }
        file.reset();
        kept.push_back(std::move(data));
        // The final 0 tells libzip not to free the buffer. It keeps only the pointer and reads the
        // data when the archive is closed.
        zip_source_t* entry = libzip().zip_source_buffer(output.get(), kept.back().data(), kept.back().size(), 0);
        if (!entry) return write_error("Unable to write DOCX preview entry");
        const zip_int64_t index = libzip().zip_file_add(output.get(), name.c_str(), entry, ZIP_FL_ENC_RAW);
        // zip_file_add takes over the source on success only, so a failed add has to free it here.
        if (index < 0) {
            libzip().zip_source_free(entry);
            return write_error("Unable to write DOCX preview entry");
        }
        const auto at = static_cast<zip_uint64_t>(index);
        libzip().zip_set_file_compression(output.get(), at, ZIP_CM_DEFLATE, 6);
        libzip().zip_file_set_dostime(output.get(), at, 0, 0x0021, 0);
        libzip().zip_file_set_external_attributes(output.get(), at, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    // Compression and writing happen during this call, so this is where the sink's size limit
    // usually shows. If it fails, the archive stays open, which lets write_error still read its
    // error text and leaves the cleanup to output.
    if (libzip().zip_close(output.get()) != 0) return write_error("Unable to finish DOCX preview archive");
    output.release();  // closed: libzip freed it
    libzip().zip_error_fini(&sink.error);
    // A last check of the finished size against the preview limit, made on the bytes themselves
    // and not on the sink's flag.
    if (sink.buffer.bytes.size() > kDocxPreviewLimit)
        return docx_preview_too_large_error();
    return std::move(sink.buffer.bytes);
}

}  // namespace brackwen::core::office

/*
 * Takes a snapshot of a page and returns previews of its HTML and text with its title, or an image
 * attachment when a file has an image name. ui_snapshot_tool checks the arguments and hands over
 * to snapshot_url for a page served on this machine or to snapshot_file for a path the policy
 * admits. During a fetch the redirect and head callbacks share one HopLog, which is read again
 * when a failure is put into words. Both routes cut their pages with the same budget through
 * page_preview.
 */
#include "agent/tools/ui_snapshot.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent/tools/image_file.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/ui_snapshot_page.h"
#include "agent/tools/path_policy.h"
#include "base/http/fetch.h"
#include "base/url/url.h"
#include "workspace/image_file.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultBudget = 12000;
constexpr std::uint64_t kMaximumBudget = 50000;

// This prefix is for failures up to the response head; the next one is for failures while the body
// is read.
constexpr std::string_view kFetchPrefix = "Unable to fetch UI snapshot URL: ";
constexpr std::string_view kReadPrefix = "Unable to read UI snapshot response: ";

// A page on this machine: http or https to localhost, 127.0.0.1 or [::1],
// after the parser's normalisation.
bool is_local_url(const url::Url& u) {
    return (u.scheme == "http" || u.scheme == "https") && url::is_loopback_host(u);
}

// Other 3xx statuses, such as 304, are not listed, so the redirect limit in on_head does not apply
// to them.
bool is_redirect_status(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the fetch's callbacks learn while the request runs.
struct HopLog {
    // Counts the redirects that were allowed, not those refused.
    unsigned followed = 0;
    // Set when a target is turned down, so that on_head can name it in its error.
    std::optional<std::string> refused_target;
    // Stays false when on_head itself refuses the response.
    bool head_arrived = false;
};

// A cap of 2097152 reads "2 MiB (2097152 bytes)"; 1500000 is no whole number of MiB and reads
// "1500000 bytes".
std::string size_cap_text(std::uint64_t cap) {
    const std::uint64_t mib = 1024 * 1024;
    if (cap % mib == 0)
        return "response body exceeds " + std::to_string(cap / mib) + " MiB (" + std::to_string(cap) + " bytes)";
    return "response body exceeds " + std::to_string(cap) + " bytes";
}

// Most branches pass plain text, which leaves the failure's kind at other, so the model gets the
// message without a correction.
WorkspaceToolOutcome fetch_failure_outcome(const Error& error, const HopLog& log,
                                           const UiSnapshotFetchLimits& limits) {
    using http::FetchFailure;
    const auto failure = http::fetch_failure(error);
    if (!failure) return tool_failure(error.message);  // our own refusals, already worded
    switch (*failure) {
        case FetchFailure::cannot_create:
            return tool_failure("Unable to initialize UI snapshot client: " + error.message);
        case FetchFailure::cancelled:
            // Passed as a typed error to keep the kind cancelled, which the plain text overload
            // would lose.
            return tool_failure(make_error(ErrorKind::cancelled, "AI generation cancelled"));
        case FetchFailure::declared_too_large:
        case FetchFailure::received_too_large:
            return tool_failure(std::string(kReadPrefix) + size_cap_text(limits.size_cap));
        case FetchFailure::peer_refused:
            return tool_failure(std::string(kFetchPrefix) + "connection to " +
                                http::refused_peer_address(error).value_or("(unknown)") +
                                " is not a loopback connection");
        case FetchFailure::read_failed:
            return tool_failure(std::string(kReadPrefix) + error.message);
        case FetchFailure::timed_out:
            // After the head the time-out is the body's, so the read failed.
            return tool_failure(std::string(log.head_arrived ? kReadPrefix : kFetchPrefix) + error.message);
        case FetchFailure::no_response:
        case FetchFailure::redirect_refused:
            break;
    }
    return tool_failure(std::string(kFetchPrefix) + error.message);
}

WorkspaceToolOutcome snapshot_url(const ToolRun& run, const std::string& text, std::uint64_t budget,
                                  const UiSnapshotFetchLimits& limits) {
    auto parsed = url::parse_url(text);
    if (!parsed) return tool_failure(argument_error("ui_snapshot url is invalid: " + parsed.message()));
    // Judged on the parsed URL and before any request is set up, so a refused address is not
    // contacted.
    if (!is_local_url(*parsed)) return tool_failure("ui_snapshot only supports localhost URLs");
    // The normalised form is fetched and reported as the result's url; it stays the first URL even
    // when redirects lead elsewhere.
    const std::string href = parsed->href();

    // The callbacks hold their own references, so the log lives as long as they do, and this
    // function can still read it after the fetch.
    auto log = std::make_shared<HopLog>();
    http::FetchRequest request;
    request.url = href;
    http::FetchOptions options;
    options.response_deadline = limits.response_deadline;
    options.body_timeout = limits.body_timeout;
    options.body_limit = http::BodyLimit::whole_body;
    options.size_cap = limits.size_cap;
    // Through a proxy the connected peer would be the proxy, and the loopback check on the next
    // line would not be judging the page's server.
    options.use_proxy = false;
    // The URL check sees only the host name; this one covers a name such as localhost that
    // resolves to some other address.
    options.loopback_peer_only = true;
    options.resolve = limits.resolve;
    options.log_label = "UI snapshot";
    if (run.cancel) options.cancel = *run.cancel;
    options.redirects.max_redirects = limits.max_redirects;
    // A local page must not send the tool anywhere else: every target is
    // judged again, resolved against the URL that redirected.
    options.redirects.allow = [log](const url::Url&, const url::Url& to) {
        if (!is_local_url(to)) {
            log->refused_target = to.href();
            return false;
        }
        ++log->followed;
        return true;
    };
    const unsigned max_redirects = limits.max_redirects;
    options.on_head = [log, max_redirects](const http::ResponseHead& head) -> Status {
        // Comes before the limit check, so a refused target is reported as such even when the
        // redirects are also used up.
        if (log->refused_target) {
            return make_error(std::string(kFetchPrefix) + "redirect to a non-localhost URL was refused (" +
                              *log->refused_target + ")");
        }
        // With a limit of 5, five redirects are counted by allow, and a sixth response with a
        // Location is refused here. A redirect status without Location has nowhere to lead and is
        // taken as the page.
        if (is_redirect_status(head.status) && head.header("Location") && log->followed >= max_redirects) {
            return make_error(std::string(kFetchPrefix) + "too many redirects (more than " +
                              std::to_string(max_redirects) + ")");
        }
        // Set last, so that it marks an accepted head; a time-out after it is worded as a failed
        // read, one before it as a failed fetch.
        log->head_arrived = true;
        return ok_status();
    };

    auto response = http::fetch(request, options);
    if (!response) return fetch_failure_outcome(response.error(), *log, limits);
    const std::string body = decode_page_body(response->body, response->head.header("Content-Type"));
    // The status is reported, not judged: a 404 or 500 page still gives a success with its
    // preview.
    const unsigned status = response->head.status;
    auto preview = page_preview(body, budget);
    json result = {{"htmlPreview", std::move(preview.html_preview)},
                   {"status", status},
                   {"textPreview", std::move(preview.text_preview)},
                   {"title", preview.title ? json(*preview.title) : json(nullptr)},
                   {"url", href}};
    return ToolSuccess{std::move(result),
                       "Workspace tool result: ui_snapshot fetched " + text + " with status " + std::to_string(status)};
}

WorkspaceToolOutcome snapshot_file(const ToolRun& run, const std::string& path, std::uint64_t budget) {
    auto resolved = run.policy.resolve_tool_path(path, "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    std::error_code ec;
    // With the error code overload a failed lookup does not throw; it returns false and ends as
    // "not a file".
    if (!std::filesystem::is_regular_file(resolved->path, ec))
        return tool_failure("ui_snapshot path target is not a file");
    // The policy judges the resolved path before either branch below opens it, so a new way of
    // reading the file belongs after this check.
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status)
        return tool_failure(std::move(status).error());
    const std::string display = workspace::tool_display_path(run.policy.root(), resolved->path, resolved->external);

    // The name alone selects the image branch, ahead of the text read; the character budget plays
    // no part there.
    if (is_attachment_image_name(resolved->path.native())) {
        auto image = workspace::open_image_file(resolved->path.native());
        if (!image) return tool_failure(std::move(image).error());
        json attachment = {{"dataUrl", "data:" + image->mime_type + ";base64," + image->data_base64},
                           {"mimeType", image->mime_type}};
        // The image data sits under the attachment key, while kind, mimeType and path describe it
        // beside the data.
        json result = {{std::string(kImageAttachmentKey), std::move(attachment)},
                       {"kind", "image"},
                       {"mimeType", image->mime_type},
                       {"path", display}};
        return ToolSuccess{std::move(result), "Workspace tool result: read image " + display};
    }

    auto file = workspace::read_tool_text_file(resolved->path, "ui_snapshot path target is not a file");
    if (!file) return tool_failure(std::move(file).error());
    // The same preview step as for a fetched page, but the result has path in place of url and no
    // status.
    auto preview = page_preview(file->text, budget);
    json result = {{"htmlPreview", std::move(preview.html_preview)},
                   {"path", display},
                   {"textPreview", std::move(preview.text_preview)},
                   {"title", preview.title ? json(*preview.title) : json(nullptr)}};
    return ToolSuccess{std::move(result), "Workspace tool result: ui_snapshot read HTML file"};
}

}  // namespace

// Runs with the default fetch limits; the overload below takes them from its caller.
WorkspaceToolOutcome ui_snapshot_tool(const ToolRun& run, const json& arguments) {
    return ui_snapshot_tool(run, arguments, UiSnapshotFetchLimits{});
}

WorkspaceToolOutcome ui_snapshot_tool(const ToolRun& run, const json& arguments, const UiSnapshotFetchLimits& limits) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    // Read before the source is chosen, so a bad maxChars fails the call even when url or path is
    // good.
    auto max_chars = read_optional_count_argument(arguments, "maxChars");
    if (!max_chars) return tool_failure(std::move(max_chars).error());
    const std::uint64_t budget = clamp_count(*max_chars, kDefaultBudget, kMaximumBudget);

    // A string url wins, even an empty one: there is no fall-back to path.
    auto url_text = read_optional_string_argument(arguments, "url");
    // Two levels: the outer value is missing when the argument could not be read, the inner one
    // when no url was given. Only the second case goes on to path.
    if (!url_text) return tool_failure(std::move(url_text).error());
    if (*url_text) return snapshot_url(run, **url_text, budget, limits);
    // Reached only without a url, so a path given beside a url is neither read nor checked.
    auto path = read_optional_string_argument(arguments, "path");
    if (!path) return tool_failure(std::move(path).error());
    if (*path) return snapshot_file(run, **path, budget);
    return tool_failure(argument_error("ui_snapshot requires url or path"));
}

}  // namespace brackwen::tools

/*
 * Turns dispatcher calls into calls on one shared Updater, checking the loosely typed JSON
 * arguments on the way. The check row reads an optional timeout; the other rows go through
 * rid_row, which refuses a call without a usable handle id before the Updater is touched. The two
 * downloading rows also build a sink that reports progress to the window that made the call. The
 * row lambdas share ownership of the Updater, so it lives at least as long as they do.
 */
#include "app/update/updater_rows.h"

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace brackwen::app::update {

namespace {

namespace cmd = commands;
using nlohmann::json;

constexpr std::chrono::milliseconds kDefaultCheckTimeout{10000};

cmd::CommandSpec blocking_row(const char* name) {
    return {name, cmd::Mode::sync, "", cmd::RunOn::blocking};
}

// The handle id of a call: {rid} as a non-negative integer.
Result<std::uint64_t> rid_of(const json& args) {
    // Arguments that are not an object, such as null or an array, get end() and so meet the same
    // error as a missing key.
    const auto rid = args.is_object() ? args.find("rid") : args.end();
    // The text "7" and the fraction 1.5 are refused as non-integers. The signed read refuses -1,
    // and also ids above the signed 64-bit range, which turn negative. Zero passes and is left to
    // the Updater.
    if (rid == args.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0)
        return make_error("Update handle is missing");
    return rid->get<std::uint64_t>();
}

// Sends each progress report to the calling window, tagged with the handle.
ProgressSink window_sink(AppHandle* app, std::string window, std::uint64_t rid) {
    return [app, window = std::move(window), rid](const Progress& p) {
        // Without an app the report is dropped and the download goes on.
        if (!app) return;
        json payload = json::object();
        payload["rid"] = rid;
        switch (p.kind) {
            case Progress::Kind::started:
                payload["event"] = "Started";
                // An undeclared length goes out as null, so the page can tell it from a length of
                // 0.
                payload["data"] = {{"contentLength", p.length ? json(*p.length) : json(nullptr)}};
                break;
            case Progress::Kind::progress:
                payload["event"] = "Progress";
                payload["data"] = {{"chunkLength", p.length.value_or(0)}};
                break;
            case Progress::Kind::finished:
                payload["event"] = "Finished";
                payload["data"] = json::object();
                break;
        }
        app->emit_to(window, kProgressEvent, payload.dump());
    };
}

// A row that reads {rid} and runs `body` with the handle, the app and the
// calling window.
template <typename Body>
void rid_row(cmd::CommandTable& table, const char* name, Body body) {
    cmd::bind<cmd::arg::App, cmd::arg::Window, cmd::arg::Payload>(
        table, blocking_row(name), {"", "", ""},
        [body = std::move(body)](AppHandle* app, std::string window, json args) -> Status {
            auto rid = rid_of(args);
            if (!rid) return std::move(rid).error();
            return body(*rid, app, std::move(window));
        });
}

}  // namespace

void bind_updater_rows(cmd::CommandTable& table, std::shared_ptr<Updater> updater) {
    cmd::bind<cmd::arg::Payload>(table, blocking_row("updater.check"), {""},
                                 [updater](json args) -> Result<json> {
                                     auto timeout = kDefaultCheckTimeout;
                                     const auto t = args.is_object() ? args.find("timeout") : args.end();
                                     // A timeout of 2500 gives 2500 ms; a missing, non-numeric,
                                     // zero or negative one keeps the default of 10000 ms.
                                     if (t != args.end() && t->is_number() && t->get<double>() > 0)
                                         timeout = std::chrono::milliseconds(t->get<std::int64_t>());
                                     return updater->check(timeout);
                                 });
    rid_row(table, "updater.download", [updater](std::uint64_t rid, AppHandle* app, std::string window) {
        return updater->download(rid, window_sink(app, std::move(window), rid));
    });
    rid_row(table, "updater.install",
            [updater](std::uint64_t rid, AppHandle*, std::string) { return updater->install(rid); });
    rid_row(table, "updater.download_and_install",
            [updater](std::uint64_t rid, AppHandle* app, std::string window) -> Status {
                // A failed download returns its own error here, so install is not tried.
                if (auto done = updater->download(rid, window_sink(app, std::move(window), rid)); !done) return done;
                return updater->install(rid);
            });
    rid_row(table, "resources.close",
            [updater](std::uint64_t rid, AppHandle*, std::string) { return updater->close(rid); });
}

}  // namespace brackwen::app::update

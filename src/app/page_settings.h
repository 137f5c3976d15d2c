#pragma once

// What the page tells the host about its own settings, so that the host can
// serve what only the page knows: the remote-agent service the user chose
// (the page policy admits that one service) and the interface language (the
// host's own pages speak it).
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::app {

// Where the chosen remote-agent address is kept between starts, inside the
// user directory `home`: config/remote_agent_service.json, {"address": "..."}.
std::string page_service_file_name();

// Takes the remote-agent address the page now uses (the effective address
// of its settings). It must be one service_connect_sources admits (wss or
// https; ws or http on loopback only where `allow_loopback`); anything else
// is refused with the reason and changes nothing. An empty address forgets
// the choice, so the build's own service applies again. The choice is kept
// in the user directory so the first page of the next start is served with
// it; a failure to keep it is reported, the choice still applies now.
Status set_page_remote_agent_address(std::string_view address, bool allow_loopback);

// The address the page chose last (in this run, else in the user directory
// of the moment); empty when none.
std::string page_remote_agent_address();

// The host notes the policy each app page (index.html) is served with:
// a page keeps the policy it was loaded with until it loads again.
void remember_shown_page_policy(std::string_view policy);

// Whether the connect-src of the page policy noted last admits every source
// of `sources` (a blank-separated list; an empty list is always admitted).
bool shown_page_admits(std::string_view sources);

// Whether `policy`'s connect-src lists every source of `sources`.
bool policy_connects_to(std::string_view policy, std::string_view sources);

// The remote-agent service the page policy admits: the one the page chose
// (see page_remote_agent_address) when it has chosen one, else the build's.
std::string admitted_remote_agent_address();

// The policy a host serves, computed anew for every response so that a
// changed configuration applies to the next page: content_security_policy
// with the configured catalogue address (BRACKWEN_PLUGIN_CATALOG_URL, else
// the built-in one), the admitted remote-agent service's origins and, in
// test builds only, the loopback sources.
std::string served_content_security_policy(std::string_view extra_connect = {});

// The interface language the page shows ("zh-CN", "en-US"); empty until
// the page has said. Kept for this run only.
void set_page_interface_language(std::string_view locale);
std::string page_interface_language();

}  // namespace brackwen::app

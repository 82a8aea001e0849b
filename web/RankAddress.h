// Where the browser's ranking socket goes: the online configuration's address, when the page can
// open it, else the page's own host. No browser calls here, so the rule is tested on the desktop.
#pragma once
#include <string>

// The WebSocket address the page uses: `configured` when it is a ws:// or wss:// address the
// page may open (a page served over https may open only wss://; a fragment, spaces or a host
// that is no host name or address the browser would throw at), else the page's own host and
// port on the path "/rank", secure when the page is. pageProtocol is the page's "http:" or
// "https:", pageHost its host with the port. *why says why `configured` was not taken (empty
// when it was, or when nothing was configured).
[[nodiscard]] std::string ChooseRankUrl(const std::string& configured, const std::string& pageProtocol,
                                        const std::string& pageHost, std::string* why);

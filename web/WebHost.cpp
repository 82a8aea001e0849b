/*
 * Connects the share button to the page's script and reports the outcome through a callback.
 * deliverShare() stores the callback and starts the page's share, and shareResult() later takes
 * the callback out and calls it. At most one share is pending at a time, held in m_shareCallback.
 */
#include "WebHost.h"

#include "Log.h"

#include <emscripten.h>

namespace {
DesktopHost::Options webOptions(DesktopHost::Options options) {
    options.headless = false;
    if (options.edition.empty()) {
        options.edition = "web";
    }
    return options;
}

bool pageCanShare() {
    return EM_ASM_INT({ return (Module.tapfoldHost && Module.tapfoldHost.canShare()) ? 1 : 0; }) != 0;
}
} // namespace

WebHost::WebHost(Options options) : DesktopHost(webOptions(std::move(options))) {}

std::string WebHost::shareLabel(bool zh) const {
    if (pageCanShare()) {
        return zh ? "分享" : "Share";
    }
    return DesktopHost::shareLabel(zh);
}

void WebHost::deliverShare(const std::string& text, const std::string& link, ShareResultCallback callback) {
    if (m_shareCallback) {
        // The page has not answered the previous share: that one ends here as cancelled.
        ShareResultCallback previous = std::move(m_shareCallback);
        previous(kShareCancel, 0, {}, {});
    }
    m_shareCallback = std::move(callback);
    // The callback is stored before this call, so a page that answers from within share() still
    // finds it.
    const int started = EM_ASM_INT(
        {
            if (!Module.tapfoldHost) return 0;
            Module.tapfoldHost.share(UTF8ToString($0), UTF8ToString($1));
            return 1;
        },
        text.c_str(), link.c_str());
    // With no page object nobody would ever answer, so the failure is reported here.
    if (started == 0) {
        shareResult(-1);
    }
}

void WebHost::shareResult(int result) {
    // Moved out and cleared before it is called, so a callback that starts another share does not
    // lose the new one, and a second answer finds nothing and is ignored.
    ShareResultCallback callback = std::move(m_shareCallback);
    m_shareCallback = nullptr;
    if (!callback) {
        return;
    }
    if (result > 0) {
        callback(kShareSuccess, 0, {}, {});
    } else if (result == 0) {
        callback(kShareCancel, 0, {}, {});
    } else {
        logPrint("share: the page could neither share nor copy");
        ShareContent error;
        error["error"] = "clipboard";
        callback(kShareFail, 0, {}, error);
    }
}

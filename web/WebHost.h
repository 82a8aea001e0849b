// The host app of the browser: the desktop host's methods, toast, quit question and share panel,
// with the page's own share sheet (or, without one, the clipboard) behind the panel's button.
// Pages open in a new tab (SDL's URL opener on this platform), adverts are recorded only.
#pragma once
#include "DesktopHost.h"

class WebHost : public DesktopHost {
public:
    explicit WebHost(Options options);

    // The page's answer to the last share: 1 shared or copied, 0 cancelled, -1 failed.
    void shareResult(int result);

protected:
    void deliverShare(const std::string& text, const std::string& link, ShareResultCallback callback) override;
    [[nodiscard]] std::string shareLabel(bool zh) const override;

private:
    ShareResultCallback m_shareCallback;
};

// The share menu the game opens to share a text: our own small interface in place of a sharing
// SDK. The desktop app installs a stand-in, tests a scripted one; whoever shows the menu answers
// through the result callback, on the main thread.
#pragma once
#include <map>
#include <string>

// The content of one share, text values by name ("title", "content", "url", "image", "type").
using ShareContent = std::map<std::string, std::string>;

enum ShareState { kShareSuccess = 1, kShareFail = 2, kShareCancel = 3 };

// state (ShareState), the platform shared to, the platform's user data and its error data.
using ShareResultCallback = void (*)(int state, int platform, const ShareContent& userData,
                                     const ShareContent& errorData);

struct SharePoint {
    float x = 0;
    float y = 0;
};

class ShareMenu {
public:
    virtual ~ShareMenu() = default;
    // Opens the menu for all configured platforms at the anchor, with the arrow direction; the
    // callback receives the result (now or later).
    virtual void show(const ShareContent& content, SharePoint anchor, int arrowDirection,
                      ShareResultCallback callback) = 0;
};

// The installed menu (not owned); null: none, and a share fails at once.
void setShareMenu(ShareMenu* menu);
[[nodiscard]] ShareMenu* getShareMenu();

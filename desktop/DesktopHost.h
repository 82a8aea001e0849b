// The host app of the desktop: every host method of the game, registered in the bridge under the
// host's class paths and signatures. Analytics go to "events.jsonl", the device id and the online
// configuration live in the writable directory, toasts, the quit question and the share panel
// are drawn in the game (HostOverlay), pages open in the system browser, adverts show nothing.
// Every call is also recorded, for the scripted driver's dumps.
#pragma once
#include "HostOverlay.h"
#include "JavaBridge.h"
#include "ShareMenu.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DesktopHost : public ShareMenu {
public:
    struct Call {
        std::string method;
        JavaArgs args;
    };
    struct Options {
        bool headless = false;        // pages are only recorded, never opened
        std::string edition;          // getAppVerType; "" gives "desktop"
        std::string defaultConfig;    // the shipped online configuration file
        std::function<void()> onQuit; // the player said yes to quitting
    };

    static constexpr const char* kPackageName = "com.tanvoli.game";
    static constexpr const char* kEventsFile = "events.jsonl";
    static constexpr const char* kDeviceIdFile = "device-id";
    static constexpr const char* kOnlineConfigFile = "online-config.json";
    static constexpr const char* kFeedbackUrlKey = "FeedbackUrl";
    static constexpr const char* kRateUrlKey = "RateUrl";

    explicit DesktopHost(Options options);
    ~DesktopHost() override; // an installed host unregisters its methods and its share menu

    // Registers the methods, installs the share menu and puts the overlay on the director.
    void install();

    // Calls and toast texts since the last take.
    std::vector<Call> takeCalls();
    std::vector<std::string> takeToasts();

    // The window lost the focus and got it back (headless: the app went to the background and
    // came back): after the rating page the game hears that the player was there.
    void focusLost();
    void focusGained();

    // The share menu: a panel with the text and the link, "Copy" and cancel.
    void show(const ShareContent& content, SharePoint anchor, int arrowDirection,
              ShareResultCallback callback) override;

    [[nodiscard]] HostOverlay* overlay() const { return m_overlay.get(); }

    // The device id of the writable directory dir, made on first use: 32 hex digits.
    static std::string deviceIdIn(const std::string& dir);
    // The value of key from the writable directory's online configuration, else from the
    // shipped default file; "" when neither has it.
    [[nodiscard]] std::string onlineConfig(const std::string& key) const;
    // Only http and https pages are opened.
    [[nodiscard]] static bool isWebUrl(const std::string& url);

protected:
    // Hands the shared text (and link, on a line of its own) to the system once the player chose
    // the panel's first button, and answers callback: here the clipboard.
    virtual void deliverShare(const std::string& text, const std::string& link, ShareResultCallback callback);
    // The first button's label.
    [[nodiscard]] virtual std::string shareLabel(bool zh) const { return zh ? "复制" : "Copy"; }

private:
    JavaValue handle(const std::string& method, const JavaArgs& args);
    void record(const std::string& method, const JavaArgs& args);
    void appendEvent(const std::string& id, const std::string& label, int ms);
    void openPage(const char* key);
    void askQuit();

    Options m_options;
    bool m_installed = false;
    std::shared_ptr<HostOverlay> m_overlay;
    enum class Comment { None, Opened, Away };

    mutable std::mutex m_mutex; // guards the fields below (the network worker asks for the device id)
    std::vector<Call> m_calls;
    std::vector<std::string> m_toasts;
    std::string m_deviceId;
    Comment m_comment = Comment::None;
    mutable bool m_configWarned = false;
};

// A call's arguments as text for logs and dumps.
[[nodiscard]] std::string describeArgs(const JavaArgs& args);

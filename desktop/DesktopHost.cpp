/*
 * Answers the game's Java host calls on the desktop. install registers a closure with JavaBridge
 * for each entry of hostjava::kAllMethods; a call then reaches handle, which records it and picks
 * a handler by method name. Handlers append event lines, look up configuration, return the device
 * id, or show toasts and panels on the overlay. Sharing arrives through the share menu instead and
 * ends at the clipboard. m_mutex guards the recorded calls, toasts, cached device id, comment
 * state and event file; it is not recursive, so code holding it must not call a method that locks
 * it.
 */
#include "DesktopHost.h"

#include "Director.h"
#include "EconomyClock.h"
#include "FileUtils.h"
#include "GameKeys.h"
#include "HostMethods.h"
#include "Log.h"
#include "TanvoliCommon.h"
#include "UserGameHelperNative.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <unordered_map>

namespace {
// Must equal what makeDeviceId produces, 4 words of 8 digits, or isDeviceId would reject every new
// id when it is read back.
constexpr size_t kDeviceIdDigits = 32;
constexpr size_t kMaxConfigBytes = 1 << 20;

// Upper-case digits are refused, as is surrounding white space; deviceIdIn strips the line end
// before asking.
bool isDeviceId(const std::string& s) {
    return s.size() == kDeviceIdDigits && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each 32-bit draw becomes eight digits, highest four bits first: the shift runs 28, 24, ... 0, so
// 0x0012ab34 gives "0012ab34" with its leading zeros kept.
std::string makeDeviceId() {
    std::random_device rd;
    std::string id;
    static const char* const hex = "0123456789abcdef";
    for (int word = 0; word < 4; ++word) {
        uint32_t v = rd();
        for (int i = 0; i < 8; ++i) {
            id.push_back(hex[(v >> (28 - 4 * i)) & 0xF]);
        }
    }
    return id;
}

// Writes a small file whole: a temporary file renamed over the old one.
bool writeWhole(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target so that the rename stays within one file system.
    // Until the rename succeeds the old file is untouched.
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The call stands left of && so that it runs even after an earlier failure; with the operands
    // swapped, a failed write would skip fclose and leak the handle.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Read means only that the file held a JSON object; whether the key had a usable value is told by
// has. Damaged covers a file that is too large, unreadable, not JSON, or JSON other than an
// object.
enum class Config { Missing, Damaged, Read };

// The text value of key in a JSON object file (numbers and booleans as their text).
Config configValue(const std::string& path, const std::string& key, std::string& out, bool& has) {
    // Cleared first, so each early return reports no value. In those cases out keeps what the
    // caller put in it.
    has = false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return Config::Missing;
    }
    // A file of exactly 1 << 20 bytes is still accepted. If the size cannot be read, file_size
    // returns the largest uintmax_t, which also lands here as Damaged.
    if (std::filesystem::file_size(path, ec) > kMaxConfigBytes) {
        return Config::Damaged;
    }
    std::string text;
    if (!FileUtils::readFile(path, text)) {
        return Config::Damaged;
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return Config::Damaged;
    }
    auto it = doc.FindMember(key.c_str());
    if (it == doc.MemberEnd()) {
        return Config::Read;
    }
    const rapidjson::Value& v = it->value;
    // Integers are tested before numbers in general because std::to_string writes a double with
    // six decimals: 5 comes out as "5", while 1.5 comes out as "1.500000".
    if (v.IsString()) {
        out.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsInt64()) {
        out = std::to_string(v.GetInt64());
    } else if (v.IsNumber()) {
        out = std::to_string(v.GetDouble());
    } else if (v.IsBool()) {
        out = v.GetBool() ? "true" : "false";
    } else {
        return Config::Read; // a list or an object is no value
    }
    has = true;
    return Config::Read;
}

// A missing argument or one of another type reads as "". The pointer refers into args, so it is
// good only as long as args lives.
const char* textOf(const JavaArgs& args, size_t i) {
    const std::string* s = i < args.size() ? std::get_if<std::string>(&args[i]) : nullptr;
    return s != nullptr ? s->c_str() : "";
}

// A missing argument or one of another type, a bool included, reads as 0.
int intOf(const JavaArgs& args, size_t i) {
    const int* v = i < args.size() ? std::get_if<int>(&args[i]) : nullptr;
    return v != nullptr ? *v : 0;
}

bool chinese() {
    return tanvoli::common::isChineseLanguage();
}
} // namespace

// Gives one line such as "level", 3, true with the strings in quotes. Quotes inside a string are
// not escaped, so the result is for reading, not for parsing.
std::string describeArgs(const JavaArgs& args) {
    std::string out;
    for (const JavaValue& v : args) {
        if (!out.empty()) {
            out += ", ";
        }
        if (const auto* s = std::get_if<std::string>(&v)) {
            out += "\"" + *s + "\"";
        } else if (const auto* b = std::get_if<bool>(&v)) {
            out += *b ? "true" : "false";
        } else if (const auto* i = std::get_if<int>(&v)) {
            out += std::to_string(*i);
        } else {
            out += "null";
        }
    }
    return out;
}

DesktopHost::DesktopHost(Options options) : m_options(std::move(options)) {}

// The registered closures hold a bare this, so they must leave the bridge before the object goes.
// The share menu and the overlay are cleared only if they are still this host's, which leaves a
// later replacement in place. A host that was never installed touches none of them.
DesktopHost::~DesktopHost() {
    if (!m_installed) {
        return;
    }
    JavaBridge* bridge = JavaBridge::getInstance();
    for (const hostjava::HostMethod& m : hostjava::kAllMethods) {
        bridge->unregisterMethod(m.classPath, m.name, m.signature);
    }
    if (getShareMenu() == this) {
        setShareMenu(nullptr);
    }
    engine::Director* d = engine::Director::getInstance();
    if (d->getOverlay() == m_overlay.get()) {
        d->setOverlay(nullptr);
    }
}

// The closures capture this, so the host must stay at the same address until its destructor
// unregisters them.
void DesktopHost::install() {
    JavaBridge* bridge = JavaBridge::getInstance();
    for (const hostjava::HostMethod& m : hostjava::kAllMethods) {
        // The closure carries only the name, since handle does not look at class path or
        // signature; methods of the same name in two classes would share one handler.
        const std::string name = m.name;
        bridge->registerMethod(m.classPath, m.name, m.signature,
                               [this, name](const JavaArgs& args) { return handle(name, args); });
    }
    setShareMenu(this);
    m_installed = true;
    m_overlay = HostOverlay::create();
    engine::Director::getInstance()->setOverlay(m_overlay);
}

void DesktopHost::record(const std::string& method, const JavaArgs& args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({method, args});
}

// Hands over the calls recorded since the last take and leaves the list empty, so a call is
// returned once.
std::vector<DesktopHost::Call> DesktopHost::takeCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_calls, {});
}

std::vector<std::string> DesktopHost::takeToasts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_toasts, {});
}

JavaValue DesktopHost::handle(const std::string& method, const JavaArgs& args) {
    // Recorded before the lookup, so calls without a handler are listed too. record releases
    // m_mutex on return, which lets the handlers lock it themselves.
    record(method, args);
    using Handler = JavaValue (*)(DesktopHost&, const JavaArgs&);
    // One entry per host method the desktop answers; the adverts and anything else show nothing.
    static const std::unordered_map<std::string, Handler> handlers = {
        {"initGame", [](DesktopHost&, const JavaArgs&) { return JavaValue{}; }},
        {"onEvent",
         [](DesktopHost& h, const JavaArgs& a) {
             // The -1 makes appendEvent leave out the "ms" field. In onEventDuration a missing
             // duration reads as 0 and is written as 0.
             h.appendEvent(textOf(a, 0), textOf(a, 1), -1);
             return JavaValue{};
         }},
        {"onEventDuration",
         [](DesktopHost& h, const JavaArgs& a) {
             h.appendEvent(textOf(a, 0), textOf(a, 1), intOf(a, 2));
             return JavaValue{};
         }},
        {"getOnlineConfigParams",
         [](DesktopHost& h, const JavaArgs& a) { return JavaValue{h.onlineConfig(textOf(a, 0))}; }},
        {"getAppPkgName", [](DesktopHost&, const JavaArgs&) { return JavaValue{std::string(kPackageName)}; }},
        {"getDeviceId",
         [](DesktopHost& h, const JavaArgs&) {
             // Held while the id is read or made, so that two calls at once cannot make two
             // different ids. deviceIdIn must therefore not lock m_mutex. The cached id stays the
             // same for this host even if the file could not be written.
             std::lock_guard<std::mutex> lock(h.m_mutex);
             if (h.m_deviceId.empty()) {
                 h.m_deviceId = deviceIdIn(FileUtils::getInstance()->getWritablePath());
             }
             return JavaValue{h.m_deviceId};
         }},
        {"getAppVerType",
         [](DesktopHost& h, const JavaArgs&) {
             return JavaValue{h.m_options.edition.empty() ? std::string("desktop") : h.m_options.edition};
         }},
        {"showHintStatic",
         [](DesktopHost& h, const JavaArgs& a) {
             {
                 // The inner block ends the lock before the overlay is called. The toast is
                 // recorded even when there is no overlay to show it.
                 std::lock_guard<std::mutex> lock(h.m_mutex);
                 h.m_toasts.emplace_back(textOf(a, 0));
             }
             if (h.m_overlay) {
                 h.m_overlay->showToast(textOf(a, 0));
             }
             return JavaValue{};
         }},
        {"showExitGameStatic",
         [](DesktopHost& h, const JavaArgs&) {
             h.askQuit();
             return JavaValue{};
         }},
        {"showFeedback",
         [](DesktopHost& h, const JavaArgs&) {
             h.openPage(kFeedbackUrlKey);
             return JavaValue{};
         }},
        {"showCommentForResult",
         [](DesktopHost& h, const JavaArgs&) {
             // openPage comes before the lock because onlineConfig, which it calls, locks m_mutex
             // when the configuration file is damaged; the other order would deadlock then.
             h.openPage(kRateUrlKey);
             std::lock_guard<std::mutex> lock(h.m_mutex);
             h.m_comment = Comment::Opened;
             return JavaValue{};
         }},
        {"isSupportAdsWallStatic", [](DesktopHost&, const JavaArgs&) { return JavaValue{false}; }},
    };
    // A method without an entry returns a default JavaValue and has no effect beyond being
    // recorded.
    const auto found = handlers.find(method);
    return found != handlers.end() ? found->second(*this, args) : JavaValue{};
}

// Adds one JSON object per line. The writer escapes line breaks inside id and label, so an event
// cannot spill onto a second line. A negative ms means the event has no duration.
void DesktopHost::appendEvent(const std::string& id, const std::string& label, int ms) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("time");
    w.String(econclock::nowText().c_str());
    w.Key("event");
    w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
    w.Key("label");
    w.String(label.c_str(), static_cast<rapidjson::SizeType>(label.size()));
    if (ms >= 0) {
        w.Key("ms");
        w.Int(ms);
    }
    w.EndObject();
    const std::string path = FileUtils::getInstance()->getWritablePath() + kEventsFile;
    // The text is built before locking; the lock covers the append, so lines from two threads do
    // not mix.
    std::lock_guard<std::mutex> lock(m_mutex);
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        logPrint("events: cannot append to %s", path.c_str());
        return;
    }
    std::fprintf(f, "%s\n", out.GetString());
    std::fclose(f);
}

// dir must end in a separator, since the file name is appended directly. A missing file is
// replaced silently, a damaged one with a log line. If the new id cannot be written it is still
// returned, but the next read of the file will not find it.
std::string DesktopHost::deviceIdIn(const std::string& dir) {
    const std::string path = dir + kDeviceIdFile;
    std::string text;
    if (FileUtils::readFile(path, text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
        if (isDeviceId(text)) {
            return text;
        }
        logPrint("device id in %s is damaged, a new one is made", path.c_str());
    }
    std::string id = makeDeviceId();
    if (!writeWhole(path, id + "\n")) {
        logPrint("device id cannot be written to %s", path.c_str());
    }
    return id;
}

// Looks in the file in the writable directory first, then in the default file. The fallback works
// key by key: a key absent from the first file is still sought in the second, but a key present
// there as "" wins and returns "".
std::string DesktopHost::onlineConfig(const std::string& key) const {
    std::string value;
    bool has = false;
    const std::string own = FileUtils::getInstance()->getWritablePath() + kOnlineConfigFile;
    Config c = configValue(own, key, value, has);
    if (c == Config::Damaged) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keeps the log to one warning per host, however many keys are asked for.
        if (!m_configWarned) {
            m_configWarned = true;
            logPrint("online configuration %s is damaged; the defaults are used", own.c_str());
        }
    }
    if (has) {
        return value;
    }
    if (configValue(m_options.defaultConfig, key, value, has) == Config::Read && has) {
        return value;
    }
    return "";
}

// The scheme must be in lower case. Spaces and control characters anywhere in the text are
// refused.
bool DesktopHost::isWebUrl(const std::string& url) {
    auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
    if (!(starts("https://") || starts("http://"))) {
        return false;
    }
    // The bytes are read as unsigned because, where char is signed, those of 0x80 and above would
    // be negative and fail the c <= ' ' test, refusing UTF-8 text.
    for (unsigned char c : url) {
        if (c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

void DesktopHost::openPage(const char* key) {
    const std::string url = onlineConfig(key);
    if (!isWebUrl(url)) {
        logPrint("%s: no web page configured (\"%s\")", key, url.c_str());
        return;
    }
    if (m_options.headless) {
        logPrint("%s: %s (headless: not opened)", key, url.c_str());
        return;
    }
    if (SDL_OpenURL(url.c_str()) != 0) {
        logPrint("%s: cannot open %s: %s", key, url.c_str(), SDL_GetError());
    }
}

// Only the yes button carries an action, the onQuit option. Without an overlay the request is
// dropped and the game goes on.
void DesktopHost::askQuit() {
    if (!m_overlay) {
        return;
    }
    const bool zh = chinese();
    m_overlay->showPanel("host_exit", {{"host_exit_text", zh ? "退出游戏？" : "Quit the game?"}},
                         {"host_exit_yes", zh ? "退出" : "Quit", m_options.onQuit},
                         {"host_exit_no", zh ? "取消" : "Cancel", nullptr});
}

// The body text falls back to the title when "content" is empty or absent. The callback, if given,
// gets its result from the button pressed; without an overlay it gets kShareFail at once, so the
// caller is not left waiting.
void DesktopHost::show(const ShareContent& content, SharePoint, int, ShareResultCallback callback) {
    auto field = [&](const char* name) {
        auto it = content.find(name);
        return it != content.end() ? it->second : std::string();
    };
    const std::string text = field("content").empty() ? field("title") : field("content");
    const std::string link = field("url");
    if (!m_overlay) {
        if (callback) {
            callback(kShareFail, 0, {}, {});
        }
        return;
    }
    const bool zh = chinese();
    std::vector<HostOverlay::Line> lines{{"host_share_text", text}};
    if (!link.empty()) {
        lines.push_back({"host_share_link", link});
    }
    // Text, link and callback are captured by value, so the action does not depend on show's
    // locals after it has returned.
    auto share = [this, text, link, callback] { deliverShare(text, link, callback); };
    auto cancel = [callback] {
        if (callback) {
            callback(kShareCancel, 0, {}, {});
        }
    };
    m_overlay->showPanel("host_share", lines, {"host_share_copy", shareLabel(zh), share},
                         {"host_share_cancel", zh ? "取消" : "Cancel", cancel});
}

void DesktopHost::deliverShare(const std::string& text, const std::string& link, ShareResultCallback callback) {
    // The link goes on a line of its own; without one the clipboard gets the text alone, with no
    // trailing line break.
    const std::string clip = link.empty() ? text : text + "\n" + link;
    bool ok = SDL_SetClipboardText(clip.c_str()) == 0;
    // A headless run may have no clipboard, so a failed copy is logged and reported as success
    // there. Elsewhere it gives kShareFail with "error" set to "clipboard".
    if (!ok && m_options.headless) {
        logPrint("share: copied (headless, no clipboard): %s", clip.c_str());
        ok = true;
    } else if (!ok) {
        logPrint("share: clipboard: %s", SDL_GetError());
    }
    if (callback) {
        ShareContent error;
        if (!ok) {
            error["error"] = "clipboard";
        }
        callback(ok ? kShareSuccess : kShareFail, 0, {}, error);
    }
}

// The comment state moves from Opened to Away here and from Away to None in focusGained. Losing
// focus in another state changes nothing.
void DesktopHost::focusLost() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_comment == Comment::Opened) {
        m_comment = Comment::Away;
    }
}

void DesktopHost::focusGained() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Gaining focus counts only after a loss that followed the comment request, so a gain
        // while still Opened does not report a return.
        if (m_comment != Comment::Away) {
            return;
        }
        // Reset before the notification, so one request reports back once.
        m_comment = Comment::None;
    }
    // Called after the lock has ended: a host call made from inside it would reach record, which
    // locks the same mutex.
    Java_com_tanvoli_game_UserGameHelper_nativeAfterComment(nullptr, nullptr);
}

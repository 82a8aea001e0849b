// A host app for tests: registers every host method in the bridge, records each call with its
// arguments, answers with configurable values, and can leave methods out.
#pragma once
#include "JavaBridge.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class RecordingHost {
public:
    struct Call {
        std::string method;
        JavaArgs args;
    };

    // Registers every method except those named in `missing` (method names).
    explicit RecordingHost(std::set<std::string> missing = {});
    ~RecordingHost();

    // Answers of the getters.
    void setOnlineConfig(const std::string& key, const std::string& value);
    void setDeviceId(const std::string& id);
    void setVersionType(const std::string& text);
    void setPackageName(const std::string& name);
    void setSupportsAdsWall(bool yes);

    [[nodiscard]] std::vector<Call> calls() const;
    [[nodiscard]] std::vector<Call> callsTo(const std::string& method) const;
    [[nodiscard]] size_t count(const std::string& method) const { return callsTo(method).size(); }
    // "event|label" of every onEvent, in order.
    [[nodiscard]] std::vector<std::string> events() const;
    // Texts of every toast, in order.
    [[nodiscard]] std::vector<std::string> toasts() const;
    void clear();

private:
    JavaValue answer(const std::string& method, const JavaArgs& args);

    mutable std::mutex m_mutex; // guards everything below
    std::vector<Call> m_calls;
    std::map<std::string, std::string> m_online;
    std::string m_deviceId = "test-device";
    std::string m_versionType;
    std::string m_packageName = "com.tanvoli.game";
    bool m_adsWall = false;
};

// Text of argument i of a call ("" when it is not a text).
std::string argText(const RecordingHost::Call& call, size_t i);

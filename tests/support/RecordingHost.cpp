/*
 * Calls to the registered methods all arrive in answer(), which logs them and then picks a reply
 * by method name. Tests set the replies through the setters and read the log back through calls()
 * and the filters built on callsTo(). One mutex guards both log and replies, so calls may come
 * from other threads while a test reads. The bridge's callbacks hold a raw pointer to this object,
 * so the destructor unregisters them.
 */
#include "RecordingHost.h"

#include "HostMethods.h"

RecordingHost::RecordingHost(std::set<std::string> missing) {
    for (const auto& m : hostjava::kAllMethods) {
        // Matching is by name alone, so one entry leaves out every signature of that name.
        if (missing.count(m.name)) {
            continue;
        }
        std::string name = m.name;
        JavaBridge::getInstance()->registerMethod(
            m.classPath, m.name, m.signature,
            [this, name](const JavaArgs& args) { return answer(name, args); });
    }
}

RecordingHost::~RecordingHost() {
    // Walks the whole table, including the methods that `missing` kept out at construction.
    for (const auto& m : hostjava::kAllMethods) {
        JavaBridge::getInstance()->unregisterMethod(m.classPath, m.name, m.signature);
    }
}

JavaValue RecordingHost::answer(const std::string& method, const JavaArgs& args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged before a reply is chosen, so methods without a configured answer are recorded too.
    m_calls.push_back({method, args});
    if (method == "getOnlineConfigParams") {
        // With no arguments, or a first one that is not a string, the key is null and the reply is
        // the same empty value as for an unknown key.
        const std::string* key = args.empty() ? nullptr : std::get_if<std::string>(&args[0]);
        auto it = key ? m_online.find(*key) : m_online.end();
        return it == m_online.end() ? JavaValue{} : JavaValue{it->second};
    }
    if (method == "getDeviceId") {
        return m_deviceId;
    }
    if (method == "getAppVerType") {
        return m_versionType;
    }
    if (method == "getAppPkgName") {
        return m_packageName;
    }
    if (method == "isSupportAdsWallStatic") {
        return m_adsWall;
    }
    return JavaValue{};
}

void RecordingHost::setOnlineConfig(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_online[key] = value;
}
void RecordingHost::setDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceId = id;
}
void RecordingHost::setVersionType(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versionType = text;
}
void RecordingHost::setPackageName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packageName = name;
}
void RecordingHost::setSupportsAdsWall(bool yes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_adsWall = yes;
}

std::vector<RecordingHost::Call> RecordingHost::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made under the lock, so later calls do not change what the caller holds.
    return m_calls;
}

std::vector<RecordingHost::Call> RecordingHost::callsTo(const std::string& method) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Call> out;
    for (const auto& c : m_calls) {
        if (c.method == method) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> RecordingHost::events() const {
    std::vector<std::string> out;
    // callsTo() takes the lock itself; holding it here too would deadlock, since std::mutex is not
    // recursive.
    for (const auto& c : callsTo("onEvent")) {
        // Arguments "start" and "2" give "start|2"; without a second one the result is "start|".
        out.push_back(argText(c, 0) + "|" + argText(c, 1));
    }
    return out;
}

std::vector<std::string> RecordingHost::toasts() const {
    std::vector<std::string> out;
    for (const auto& c : callsTo("showHintStatic")) {
        out.push_back(argText(c, 0));
    }
    return out;
}

void RecordingHost::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the log is emptied; configured answers stay.
    m_calls.clear();
}

std::string argText(const RecordingHost::Call& call, size_t i) {
    if (i < call.args.size()) {
        if (const std::string* s = std::get_if<std::string>(&call.args[i])) {
            return *s;
        }
    }
    return "";
}

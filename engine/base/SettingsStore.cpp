#include "SettingsStore.h"

#include "FileUtils.h"
#include "Log.h"
#include "StorageAlarm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// After a failed write the writer tries again this much later (a flush tries at once).
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);

bool writeAllTo(int fd, const char* data, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes bytes to path through path.tmp and a rename; the temporary file never stays behind.
bool replaceFile(const std::string& path, const char* data, size_t size) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAllTo(fd, data, size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A free name beside path that tells when its file was found damaged.
std::string damagedName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    struct stat info {};
    for (int n = 2; ::stat(name.c_str(), &info) == 0; ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

} // namespace

SettingsStore* SettingsStore::getInstance() {
    static SettingsStore instance;
    return &instance;
}

void SettingsStore::ensureLoaded(std::unique_lock<std::mutex>& lock) const {
    std::string dir = FileUtils::getInstance()->getWritablePath();
    if (m_loaded && dir == m_loadedDir) {
        return;
    }
    if (m_loaded) {
        // The values of the previous directory go to its own file first, so that coming back
        // to it reads them (one attempt: a failing disk does not hold the switch).
        writePendingNow();
        m_flushed.wait(lock, [this] { return m_attempted >= m_version; });
    }
    m_values.clear();
    m_loadedDir = dir;
    m_loaded = true;
    m_dirty = false;
    m_retryLater = false;
    m_failed = false;
    m_damagedAtLoad = false;

    const std::string path = dir + kFileName;
    std::string text;
    if (!FileUtils::readFile(path, text)) {
        return;
    }
    if (parseValues(text, m_values)) {
        return;
    }
    // A damaged file is kept aside for a look, never overwritten; the last good copy stands in.
    m_damagedAtLoad = true;
    const std::string aside = damagedName(path);
    const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
    std::string good;
    m_values.clear();
    if (FileUtils::readFile(dir + kGoodCopyName, good) && parseValues(good, m_values)) {
        logPrint("settings: %s is damaged (%s %s), loaded the last good copy", path.c_str(),
                 moved ? "moved to" : "could not move it to", aside.c_str());
        storage::noteDamagedSettings(storage::DamagedSettings::GoodCopyLoaded);
        // Back under its own name at once, so that the next launch reads it without this detour.
        ++m_version;
        m_dirty = true;
        writePendingNow();
        return;
    }
    m_values.clear();
    storage::noteDamagedSettings(storage::DamagedSettings::DefaultsLoaded);
    logPrint("settings: %s is damaged (%s %s) and there is no good copy, starting from defaults",
             path.c_str(), moved ? "moved to" : "could not move it to", aside.c_str());
}

bool SettingsStore::parseValues(const std::string& text, Values& out) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return false;
    }
    // Each value is stored as {"b": true}, {"i": 5} or {"s": "text"} so that the type survives.
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        if (!it->value.IsObject()) {
            continue;
        }
        std::string key(it->name.GetString(), it->name.GetStringLength());
        const auto& v = it->value;
        if (v.HasMember("b") && v["b"].IsBool()) {
            out[key] = v["b"].GetBool();
        } else if (v.HasMember("i") && v["i"].IsInt()) {
            out[key] = static_cast<int32_t>(v["i"].GetInt());
        } else if (v.HasMember("s") && v["s"].IsString()) {
            out[key] = std::string(v["s"].GetString(), v["s"].GetStringLength());
        }
    }
    return true;
}

bool SettingsStore::writeFile(const std::string& dir, const Values& values, uint64_t version) const {
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    uint64_t& done = m_fileVersions[dir];
    if (version < done) {
        return true; // a newer state of this directory is already on disk
    }

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    for (const auto& [key, value] : values) {
        w.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        w.StartObject();
        if (const bool* b = std::get_if<bool>(&value)) {
            w.Key("b");
            w.Bool(*b);
        } else if (const int32_t* i = std::get_if<int32_t>(&value)) {
            w.Key("i");
            w.Int(*i);
        } else {
            const auto& s = std::get<std::string>(value);
            w.Key("s");
            w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
        }
        w.EndObject();
    }
    w.EndObject();

    // The good copy first, as a file of its own: whatever happens to the file later, the values
    // of its last replace are beside it. A good copy that cannot be written stays as it was.
    const std::string path = dir + kFileName;
    if (!replaceFile(dir + kGoodCopyName, buf.GetString(), buf.GetSize())) {
        logPrint("settings: cannot write the good copy %s%s", dir.c_str(), kGoodCopyName);
    }
    if (!replaceFile(path, buf.GetString(), buf.GetSize())) {
        logPrint("settings: cannot replace %s", path.c_str());
        return false;
    }
    // The renames are only durable once the folder's entries are on storage too.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    if (!synced) {
        logPrint("settings: cannot sync the folder of %s", path.c_str());
        return false;
    }
    done = version;
    return true;
}

void SettingsStore::noteAttempt(uint64_t version, bool ok) const {
    if (version < m_attempted) {
        // An older state finishing after a newer attempt (the writer's snapshot beside a flush)
        // says nothing about whether writes work now.
        if (ok) {
            m_written = std::max(m_written, version);
        }
        m_flushed.notify_all();
        return;
    }
    m_attempted = version;
    m_failed = !ok;
    storage::noteWriteResult(storage::Writer::Settings, ok);
    if (ok) {
        m_written = std::max(m_written, version);
    } else if (version == m_version) {
        // Nothing newer came meanwhile: these values stay in memory and are tried again.
        m_dirty = true;
        m_retryLater = true;
        m_retryAt = std::chrono::steady_clock::now() + kRetryDelay;
        m_wake.notify_all(); // the writer thread takes the retry, also after a failed flush()
    }
    m_flushed.notify_all();
}

void SettingsStore::writePendingNow() const {
    if (!m_dirty) {
        return;
    }
    m_dirty = false;
    m_retryLater = false;
    const uint64_t version = m_version;
    noteAttempt(version, writeFile(m_loadedDir, m_values, version));
}

void SettingsStore::writerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stop) {
            return; // the destructor writes what is left
        }
        if (!m_dirty || m_holds > 0) {
            m_wake.wait(lock);
            continue;
        }
        if (m_retryLater) {
            if (m_wake.wait_until(lock, m_retryAt) == std::cv_status::timeout) {
                m_retryLater = false;
            }
            continue;
        }
        Values snapshot = m_values;
        std::string dir = m_loadedDir;
        uint64_t version = m_version;
        m_dirty = false;
        lock.unlock();
        const bool ok = writeFile(dir, snapshot, version);
        lock.lock();
        if (dir == m_loadedDir) {
            noteAttempt(version, ok);
        } else {
            m_attempted = std::max(m_attempted, version);
            m_flushed.notify_all();
        }
    }
}

SettingsStore::~SettingsStore() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
    lock.unlock();
    if (m_writer.joinable()) {
        m_writer.join();
    }
    lock.lock();
    writePendingNow();
}

SettingsStore::WriteHold::WriteHold() {
    SettingsStore* store = getInstance();
    std::lock_guard<std::mutex> lock(store->m_mutex);
    ++store->m_holds;
}

SettingsStore::WriteHold::~WriteHold() {
    SettingsStore* store = getInstance();
    {
        std::lock_guard<std::mutex> lock(store->m_mutex);
        --store->m_holds;
    }
    store->m_wake.notify_all();
}

bool SettingsStore::flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t target = m_version;
    // Written here, also what a hold keeps back or what waits for its retry; a write the writer
    // thread has under way is waited for.
    writePendingNow();
    m_flushed.wait(lock, [&] { return m_attempted >= target; });
    return m_written >= target;
}

bool SettingsStore::lastWriteFailed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool SettingsStore::damagedAtLoad() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    ensureLoaded(lock);
    return m_damagedAtLoad;
}

template <typename T> T SettingsStore::read(const std::string& key, const T& defaultValue) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    ensureLoaded(lock);
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return defaultValue;
    }
    // A key that holds another type than the one asked for reads as the default.
    const T* value = std::get_if<T>(&it->second);
    return value ? *value : defaultValue;
}

bool SettingsStore::getBool(const std::string& key, bool defaultValue) const {
    return read(key, defaultValue);
}

int32_t SettingsStore::getInt(const std::string& key, int32_t defaultValue) const {
    return read(key, defaultValue);
}

std::string SettingsStore::getString(const std::string& key, const std::string& defaultValue) const {
    return read(key, defaultValue);
}

void SettingsStore::store(const std::string& key, Value value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ensureLoaded(lock);
    m_values[key] = std::move(value);
    ++m_version;
    m_dirty = true;
    if (!m_writer.joinable() && !m_stop) {
        m_writer = std::thread(&SettingsStore::writerLoop, this);
    }
    if (m_holds == 0) {
        m_wake.notify_all(); // while held the writer could not act on it: the last hold wakes it
    }
}

void SettingsStore::setBool(const std::string& key, bool value) {
    store(key, value);
}
void SettingsStore::setInt(const std::string& key, int32_t value) {
    store(key, value);
}
void SettingsStore::setString(const std::string& key, const std::string& value) {
    store(key, value);
}

void SettingsStore::clear() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ensureLoaded(lock);
    m_values.clear();
    ++m_version;
    m_dirty = true;
    writePendingNow();
}

void SettingsStore::reload() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_loaded) {
        // The writer may still be replacing the file with a state it took earlier.
        writePendingNow();
        m_flushed.wait(lock, [this] { return m_attempted >= m_version; });
    }
    m_loaded = false;
}

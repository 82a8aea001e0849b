#include "SettingsStore.h"

#include "FileUtils.h"
#include "Log.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
        // to it reads them.
        writePendingNow();
        m_flushed.wait(lock, [this] { return m_written >= m_version; });
    }
    m_values.clear();
    m_loadedDir = dir;
    m_loaded = true;

    std::string text;
    if (!FileUtils::readFile(dir + kFileName, text)) {
        return;
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        logPrint("settings: %s%s is damaged, starting from defaults", dir.c_str(), kFileName);
        return;
    }
    // Each value is stored as {"b": true}, {"i": 5} or {"s": "text"} so that the type survives.
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        if (!it->value.IsObject()) {
            continue;
        }
        std::string key(it->name.GetString(), it->name.GetStringLength());
        const auto& v = it->value;
        if (v.HasMember("b") && v["b"].IsBool()) {
            m_values[key] = v["b"].GetBool();
        } else if (v.HasMember("i") && v["i"].IsInt()) {
            m_values[key] = static_cast<int32_t>(v["i"].GetInt());
        } else if (v.HasMember("s") && v["s"].IsString()) {
            m_values[key] = std::string(v["s"].GetString(), v["s"].GetStringLength());
        }
    }
}

bool SettingsStore::writeFile(const std::string& dir, const Values& values, uint64_t version) const {
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    uint64_t& done = m_fileVersions[dir];
    if (version < done) {
        return true; // a newer state of this directory is already on disk
    }
    done = version;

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

    std::string path = dir + kFileName;
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        logPrint("settings: cannot write %s", tmp.c_str());
        return false;
    }
    const char* data = buf.GetString();
    size_t left = buf.GetSize();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        logPrint("settings: cannot replace %s", path.c_str());
        return false;
    }
    // The rename is only durable once the folder's entry is on storage too.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    if (!synced) {
        logPrint("settings: cannot sync the folder of %s", path.c_str());
        return false;
    }
    return true;
}

void SettingsStore::writePendingNow() const {
    if (!m_dirty) {
        return;
    }
    m_dirty = false;
    writeFile(m_loadedDir, m_values, m_version);
    m_written = std::max(m_written, m_version);
    m_flushed.notify_all();
}

void SettingsStore::writerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return (m_dirty && m_holds == 0) || m_stop; });
        if (!m_dirty) {
            return; // stopping with nothing left to write
        }
        Values snapshot = m_values;
        std::string dir = m_loadedDir;
        uint64_t version = m_version;
        m_dirty = false;
        lock.unlock();
        writeFile(dir, snapshot, version);
        lock.lock();
        m_written = std::max(m_written, version);
        m_flushed.notify_all();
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

void SettingsStore::flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t target = m_version;
    if (!m_writer.joinable()) {
        writePendingNow();
        return;
    }
    if (m_holds > 0) {
        writePendingNow(); // an explicit flush writes also what a hold keeps back
        m_flushed.wait(lock, [&] { return m_written >= target; });
        return;
    }
    m_wake.notify_all();
    m_flushed.wait(lock, [&] { return m_written >= target; });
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
    m_wake.notify_all();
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
        m_flushed.wait(lock, [this] { return m_written >= m_version; });
    }
    m_loaded = false;
}

/*
 * Turns asset names into paths of existing files and keeps the folder settings behind that in one
 * process-wide object. Folders pass through withSlash when they are stored, so lookups build paths
 * by plain concatenation. The environment supplies the first values and the setters replace them.
 * One mutex guards the settings, while checks on disk run on copies after it is released.
 */
#include "FileUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// An empty string stays empty instead of becoming "/", so an unset asset root leaves names
// relative to the working directory.
std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') {
        dir.push_back('/');
    }
    return dir;
}

// The system's temporary folder, or "/tmp" when it cannot be had (TMPDIR naming no folder).
std::string tempDir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : dir.string();
}
} // namespace

FileUtils* FileUtils::getInstance() {
    static FileUtils instance;
    return &instance;
}

FileUtils::FileUtils() {
    const char* dir = std::getenv("TAPFOLD_WRITABLE_DIR");
    m_writablePath = withSlash(dir && *dir ? dir : tempDir() + "/tapfold");
    const char* assets = std::getenv("TAPFOLD_ASSET_DIR");
    m_assetRoot = withSlash(assets && *assets ? assets : "");
}

std::string FileUtils::getWritablePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writablePath;
}

void FileUtils::setWritablePath(const std::string& dir) {
    std::error_code ec;
    // The error_code overload reports failure without throwing; the path is stored below whether
    // or not the folder could be made.
    fs::create_directories(dir, ec);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writablePath = withSlash(dir);
}

void FileUtils::setAssetRoot(const std::string& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assetRoot = withSlash(dir);
}

std::string FileUtils::getAssetRoot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assetRoot;
}

void FileUtils::setSearchPaths(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_searchPaths.clear();
    for (const auto& p : paths) {
        m_searchPaths.push_back(withSlash(p));
    }
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string p = withSlash(path);
    // Compared after withSlash, so "img" and "img/" count as one path. A path already listed keeps
    // its place, even when front is true.
    if (std::find(m_searchPaths.begin(), m_searchPaths.end(), p) != m_searchPaths.end()) {
        return;
    }
    if (front) {
        m_searchPaths.insert(m_searchPaths.begin(), p);
    } else {
        m_searchPaths.push_back(p);
    }
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_searchPaths;
}

// Reads m_assetRoot directly because the caller holds m_mutex, which is not recursive: calling
// getAssetRoot here would deadlock.
std::string FileUtils::resolveDir(const std::string& path) const {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    return m_assetRoot + path;
}

bool FileUtils::isFileExist(const std::string& path) const {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string FileUtils::fullPathForFilename(const std::string& name) const {
    if (name.empty()) {
        return "";
    }
    if (name.front() == '/') {
        return isFileExist(name) ? name : "";
    }
    // With root "/a/", search path "img/" and name "x.png" the order is "/a/img/x.png",
    // "/a/x.png", "x.png". The list is built under the lock and tested on disk after it.
    std::vector<std::string> candidates;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& dir : m_searchPaths) {
            candidates.push_back(resolveDir(dir) + name);
        }
        candidates.push_back(m_assetRoot + name);
    }
    candidates.push_back(name);
    for (const auto& c : candidates) {
        if (isFileExist(c)) {
            return c;
        }
    }
    return "";
}

std::vector<std::string> FileUtils::listAssetFolder(const std::string& folder) const {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dir = resolveDir(folder);
    }
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool FileUtils::readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    // An empty file puts ss in a failed state, which is not checked: the result is still true with
    // out empty. When opening fails, out keeps its old content.
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

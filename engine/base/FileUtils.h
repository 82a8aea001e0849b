// Files for the game: the writable directory, the search paths of the app's assets with
// full-path resolution, and listing a folder of the assets.
#pragma once
#include <mutex>
#include <string>
#include <vector>

class FileUtils {
public:
    static FileUtils* getInstance();

    // The writable directory always ends in "/". It is a setting: the desktop app chooses a
    // folder in the user's data directory, each test its own temporary folder.
    [[nodiscard]] std::string getWritablePath() const;
    void setWritablePath(const std::string& dir);

    // Asset root: relative search paths are resolved against it.
    void setAssetRoot(const std::string& dir);
    [[nodiscard]] std::string getAssetRoot() const;

    void setSearchPaths(const std::vector<std::string>& paths);
    void addSearchPath(const std::string& path, bool front = false);
    [[nodiscard]] std::vector<std::string> getSearchPaths() const;

    // The first existing file among the search paths (then the asset root, then the name as
    // given); "" when none exists.
    [[nodiscard]] std::string fullPathForFilename(const std::string& name) const;
    [[nodiscard]] bool isFileExist(const std::string& path) const;

    // Names of the regular files in a folder of the assets (relative to the asset root), sorted.
    [[nodiscard]] std::vector<std::string> listAssetFolder(const std::string& folder) const;

    // Whole file as bytes; false when it cannot be read.
    static bool readFile(const std::string& path, std::string& out);

private:
    FileUtils();
    [[nodiscard]] std::string resolveDir(const std::string& path) const; // m_mutex held

    mutable std::mutex m_mutex; // guards the three fields below
    std::string m_writablePath;
    std::string m_assetRoot;
    std::vector<std::string> m_searchPaths;
};

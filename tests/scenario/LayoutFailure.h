// An asset tree that is the build's own except for one layout file, damaged or missing: a
// folder of links to the build's assets (nothing copied), with res-animal/pub/FILE replaced.
#pragma once
#include "TestEnv.h"

#include <filesystem>
#include <fstream>
#include <string>

// Owns a temporary folder that lives as long as the object, so keep the object alive until the
// program run that uses root() has ended.
class LayoutOverride {
public:
    LayoutOverride(const std::string& file, const char* text) : m_root(makeTempDir()) {
        namespace fs = std::filesystem;
        const fs::path real = fs::path(TAPFOLD_BUILD_ASSETS);
        // With an error code, listing a folder that does not exist gives an empty loop instead of
        // an exception; the check at the end then fills m_error.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(real, ec)) {
            if (e.path().filename() != "res-animal") {
                fs::create_directory_symlink(e.path(), fs::path(m_root) / e.path().filename(), ec);
            }
        }
        for (const auto& e : fs::directory_iterator(real / "res-animal", ec)) {
            // res-animal and pub are made as real folders and only their contents are linked. Were
            // pub itself a link, the replacement would be written into the build's assets.
            if (e.path().filename() != "pub") {
                fs::create_directories(fs::path(m_root) / "res-animal", ec);
                fs::create_directory_symlink(e.path(), fs::path(m_root) / "res-animal" / e.path().filename(), ec);
            }
        }
        const fs::path pub = fs::path(m_root) / "res-animal" / "pub";
        fs::create_directories(pub, ec);
        for (const auto& e : fs::directory_iterator(real / "res-animal" / "pub", ec)) {
            // The replaced file gets no link, because writing through one would overwrite the
            // build's own copy.
            if (e.path().filename() != file) {
                fs::create_symlink(e.path(), pub / e.path().filename(), ec);
            }
        }
        if (text != nullptr) {
            std::ofstream(pub / file) << text;
        }
        // Looks in the build's tree, so a misspelt name is reported instead of passing for a
        // missing layout.
        if (!fs::is_regular_file(real / "res-animal" / "pub" / file)) {
            m_error = "the build has no " + file + " under " + real.string();
        }
    }
    ~LayoutOverride() { removeTempDir(m_root); }
    LayoutOverride(const LayoutOverride&) = delete;
    LayoutOverride& operator=(const LayoutOverride&) = delete;

    [[nodiscard]] bool ok() const { return m_error.empty(); }
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] const std::string& root() const { return m_root; }

private:
    std::string m_root;
    std::string m_error;
};

/*
 * Turns the manifest into entries, works out the built files each one stands for, and points
 * FileUtils at the built tree. A line that does not parse is added to the caller's list and
 * skipped, so a single pass reports all such lines.
 */
#include "AssetTestSupport.h"

#include "FileUtils.h"
#include "Language.h"

#include <fstream>
#include <sstream>

namespace assettest {

// With the languages zh and en, a.png under res-animal gives res-animal/zh/a.png and
// res-animal/en/a.png.
std::vector<std::string> Entry::files() const {
    if (langs.empty()) {
        return {root + "/" + name};
    }
    std::vector<std::string> out;
    for (const auto& lang : langs) {
        out.push_back(root + "/" + lang + "/" + name);
    }
    return out;
}

std::string builtDir() {
    return TAPFOLD_BUILT_ASSETS;
}

std::string sourceDir() {
    return TAPFOLD_ASSET_SOURCES;
}

std::vector<Entry> readManifest(std::vector<std::string>& problems) {
    std::vector<Entry> entries;
    std::ifstream in(sourceDir() + "manifest.txt");
    if (!in) {
        problems.push_back("manifest.txt cannot be read");
        return entries;
    }
    std::string line;
    // n also counts the skipped blank and comment lines, so it matches the line in the file.
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        Entry e;
        std::string split, size;
        e.line = n;
        if (!(words >> e.root >> split >> e.name >> size)) {
            problems.push_back("manifest.txt:" + std::to_string(n) + ": needs ROOT SPLIT NAME SIZE");
            continue;
        }
        if (split != "-") {
            std::istringstream parts(split);
            for (std::string lang; std::getline(parts, lang, ',');) {
                e.langs.push_back(lang);
            }
        }
        if (size != "-" && std::sscanf(size.c_str(), "%dx%d", &e.width, &e.height) != 2) {
            problems.push_back("manifest.txt:" + std::to_string(n) + ": size '" + size + "' is not WxH");
            continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void useBuiltTree(const std::string& lang) {
    syslang::set(lang);
    auto* files = FileUtils::getInstance();
    files->setAssetRoot(builtDir());
    // Any language other than "zh" uses the "en" folders, while syslang receives it unchanged.
    const std::string lg = lang == "zh" ? "zh" : "en";
    files->setSearchPaths({"res-animal", "res-animal/" + lg + "/", "res-animal/pub/", "PublicRes/" + lg + "/",
                           "PublicRes/pub/"});
}

} // namespace assettest

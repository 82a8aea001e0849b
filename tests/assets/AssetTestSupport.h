// Shared by the asset tests: the manifest of the asset tree and the game's search paths over the
// built tree in one language.
#pragma once
#include <string>
#include <vector>

namespace assettest {
struct Entry {
    int line = 0;
    std::string root;                                     // "res-animal", "PublicRes" or "fonts"
    std::vector<std::string> langs;                       // "pub", "zh", "en"; empty for the fonts
    std::string name;                                     // as the code asks for it
    int width = 0, height = 0;                            // 0 when the entry has no picture size
    [[nodiscard]] std::vector<std::string> files() const; // relative to the built tree
};

// The built tree and the source folder, both ending in "/".
[[nodiscard]] std::string builtDir();
[[nodiscard]] std::string sourceDir();
// Entries of assets/manifest.txt; a line that does not parse is reported through problems.
[[nodiscard]] std::vector<Entry> readManifest(std::vector<std::string>& problems);
// Points the engine at the built tree with the search paths the game uses in that language.
void useBuiltTree(const std::string& lang);
} // namespace assettest

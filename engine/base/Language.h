// The system language as a two-letter code ("zh", "en", "ja", ...). A setting: the desktop app
// reads it from the environment (TAPFOLD_LANG, else LANG), tests set it directly.
#pragma once
#include <string>

namespace syslang {
[[nodiscard]] std::string get();
void set(const std::string& code);
} // namespace syslang

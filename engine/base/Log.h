// The engine's debug log: one printf-style function, to standard error and optionally a file.
#pragma once
#include <functional>
#include <string>

void logPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace tflog {
// Also append every line to this file ("" stops it).
void setFile(const std::string& path);
// Tests observe log lines through a sink; an empty function removes it.
void setSink(std::function<void(const std::string&)> sink);
// Standard error can be silenced (the sink and the file still get every line).
void setQuiet(bool quiet);
} // namespace tflog

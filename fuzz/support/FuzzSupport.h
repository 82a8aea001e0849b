// What every fuzz target shares: a private writable directory for the whole run (on a memory file
// system when there is one, so that the files a target writes cost little), the log kept quiet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {
// Sets up the writable directory on first use and returns it (ending in "/").
const std::string& writableDir();
// Replaces the file of the writable directory by these bytes.
void writeFile(const std::string& name, const uint8_t* data, size_t size);
} // namespace fuzzsupport

// UTF-8 text from outside (names from the ranking service, typed names): repair and shortening
// that never split a character.
#pragma once
#include <cstddef>
#include <string>

namespace pubcore {

// The text with every invalid or overlong sequence, surrogate and code point above U+10FFFF
// replaced by U+FFFD (one replacement per maximal invalid subpart).
[[nodiscard]] std::string utf8Sanitize(const std::string& text);

// The longest prefix of at most maxBytes bytes that ends on a whole character (text is taken
// as valid UTF-8; a broken tail sequence is dropped).
[[nodiscard]] std::string utf8CutToBytes(const std::string& text, size_t maxBytes);

// True when the text is valid UTF-8.
[[nodiscard]] bool utf8IsValid(const std::string& text);

} // namespace pubcore

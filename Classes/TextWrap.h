// Breaks a text into lines that fit a width in the system font: between words, and between any two
// Chinese characters. The engine's text widgets break lines only where the text says "\n".
#pragma once
#include <string>

// The text with "\n" where a line would grow wider than maxWidth at that font size; its own line
// breaks (a "\r\n" too) are kept. A word wider than the whole line stands alone on its line.
[[nodiscard]] std::string wrapText(const std::string& text, int fontSize, float maxWidth);

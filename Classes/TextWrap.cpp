/*
 * Splits a text at its own line breaks, cuts each line into pieces that must stay whole, and fills
 * output lines with as many pieces as fit. A candidate line is measured by rendering it, so breaks
 * follow the real font rather than a character count. The splitting works on UTF-8 bytes but keeps
 * the bytes of one character together.
 */
#include "TextWrap.h"

#include "Image.h"

#include <algorithm>
#include <vector>

namespace {
float widthOf(const std::string& line, int fontSize) {
    // No image counts as width 0, so a line that cannot be rendered is taken as fitting.
    auto image = engine::fonts::renderText(line, fontSize);
    return image ? static_cast<float>(image->width()) : 0.0f;
}

// Closing signs never start a line: they stay with the character before them.
bool isClosingSign(const std::string& piece) {
    static const char* const kSigns[] = {"。", "，", "、", "；", "：", "！", "？",
                                         "）", "》", "」", "』", "”",  "’"};
    for (const char* sign : kSigns) {
        if (piece == sign) {
            return true;
        }
    }
    return false;
}

bool isNumber(const std::string& piece) {
    return !piece.empty() &&
           std::all_of(piece.begin(), piece.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Pieces a line may break between: a run of ASCII letters and signs, a run of blanks, or one
// character beyond ASCII (with the closing signs after it).
std::vector<std::string> pieces(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        size_t end = i + 1;
        if (c >= 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the three bytes of "次" end
            // up in one piece.
            while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
                ++end;
            }
        } else {
            const bool blank = c == ' ';
            while (end < line.size() && static_cast<unsigned char>(line[end]) < 0x80 &&
                   (line[end] == ' ') == blank) {
                ++end;
            }
        }
        std::string piece = line.substr(i, end - i);
        // A number keeps the character it counts ("3次"); closing signs keep what they close.
        const bool afterNumber = c >= 0x80 && !out.empty() && isNumber(out.back());
        // "3次。" comes in as three pieces and leaves as one: "3" takes "次", then "3次" takes "。". In
        // "3次数" the last character starts a new piece, because "3次" is no longer a number.
        if (!out.empty() && out.back().front() != ' ' && (isClosingSign(piece) || afterNumber)) {
            out.back() += piece;
        } else {
            out.push_back(std::move(piece));
        }
        i = end;
    }
    return out;
}

std::string wrapLine(const std::string& line, int fontSize, float maxWidth) {
    std::string out;
    std::string current;
    for (const std::string& piece : pieces(line)) {
        const bool blank = piece.front() == ' ';
        if (current.empty() && blank) {
            continue; // no line starts with blanks
        }
        std::string tried = current + piece;
        // Blanks are added unmeasured because they are cut off at a break, and the first piece is
        // accepted at any width. If "ab cd" is too wide, "ab " is trimmed, "ab" goes out and "cd"
        // starts the next line.
        if (!current.empty() && !blank && widthOf(tried, fontSize) > maxWidth) {
            while (!current.empty() && current.back() == ' ') {
                current.pop_back();
            }
            out += current + "\n";
            current = piece;
        } else {
            current = std::move(tried);
        }
    }
    while (!current.empty() && current.back() == ' ') {
        current.pop_back();
    }
    return out + current;
}
} // namespace

std::string wrapText(const std::string& text, int fontSize, float maxWidth) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out += wrapLine(line, fontSize, maxWidth);
        if (end == std::string::npos) {
            break;
        }
        out += "\n";
        start = end + 1;
    }
    return out;
}

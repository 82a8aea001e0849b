/*
 * Wraps English and Chinese samples and checks the result by drawing it: the text is split back
 * into lines, each line is rendered at the wrapping size to measure it, and the pieces are joined
 * again to show that no visible character was lost. The font size 26 in width() must match the one
 * given to wrapText, or the measured widths mean nothing.
 */
#include "Image.h"
#include "TextWrap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// An empty text gives no lines, and a final newline adds no empty line after it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A line that yields no image counts as width 0.
float width(const std::string& line) {
    auto image = engine::fonts::renderText(line, 26);
    return image ? static_cast<float>(image->width()) : 0;
}

TEST(TextWrapTest, LinesFitAndKeepEveryCharacter) {
    // Widths can only be measured with a real font, so a machine without one skips the test.
    if (engine::fonts::fontFile().empty()) {
        GTEST_SKIP() << "no system font installed";
    }
    struct Case {
        const char* text;
        float maxWidth;
    } cases[] = {
        {"Note: Change the types of selected pets. The item can use 3 times in one game", 390},
        {"说明：将所选的宠物变换为指定的宠物类型,一局游戏内最多使用3次。", 390},
        {"注：分享游戏，给好评，赢取免费金币\r\n（查看详情）", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string wrapped = wrapText(c.text, 26, c.maxWidth);
        std::string joined;
        std::string original = c.text;
        // Breaking may drop spaces and move newlines, so they are left out of the comparison. The
        // joined text loses only its spaces below, so a '\r' surviving in the wrapped text fails
        // the test.
        std::erase_if(original, [](char ch) { return ch == ' ' || ch == '\r' || ch == '\n'; });
        for (const std::string& line : lines(wrapped)) {
            EXPECT_LE(width(line), c.maxWidth) << line;
            EXPECT_FALSE(line.starts_with(" ")) << line;
            EXPECT_FALSE(line.starts_with("。") || line.starts_with("，")) << line;
            EXPECT_FALSE(line.starts_with("次")) << "a number keeps what it counts: " << line;
            joined += line;
        }
        std::erase(joined, ' ');
        EXPECT_EQ(joined, original);
        EXPECT_GT(lines(wrapped).size(), 1u);
    }
    // A word wider than the line stands alone; an explicit break stays where it is.
    EXPECT_EQ(lines(wrapText("a Supercalifragilistic b", 26, 40)),
              (std::vector<std::string>{"a", "Supercalifragilistic", "b"}));
    EXPECT_EQ(wrapText("one\ntwo", 26, 1000), "one\ntwo");
}

} // namespace

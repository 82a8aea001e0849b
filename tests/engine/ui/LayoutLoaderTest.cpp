/*
 * Loads layouts from files and from JSON strings, and checks the widgets that result, the messages
 * logged and the limits on depth, text pictures and memory. Small faults in a file cost a single
 * widget or field and leave a log line naming the file and widget, while a file that cannot be
 * used gives a null root. Where a load is refused for its size, the reason is also handed back
 * through a string argument. The limit tests lower a global bound and must put it back, as later
 * loads in the same process would meet it too.
 */
#include "EngineTestEnv.h"
#include "Image.h"
#include "LayoutLoader.h"
#include "TextPictures.h"

#include <string>

using namespace engine;
using namespace engine::ui;

using LayoutLoaderTest = EngineTestEnv;

TEST_F(LayoutLoaderTest, FindsWidgetsByNameAnywhereInANestedFile) {
    auto root = LayoutLoader::load("SampleLayer.json");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), "root");
    EXPECT_EQ(root->getContentSize(), Size(720, 1280));

    // The search goes down through all levels and also checks the type: asking for a name with the
    // wrong widget type gives null, as the Button lookup of "pl_board" below shows.
    auto* deep = findWidget<Text>(root.get(), "txt_deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->getString(), "nested 嵌套");
    EXPECT_EQ(deep->getParent()->getName(), "pl_inner");
    EXPECT_EQ(deep->getWorldBoundingBox().midX(), 600);

    auto* ok = findWidget<Button>(root.get(), "btn_ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->getTitleText(), "OK 确定");
    EXPECT_TRUE(ok->isTouchEnabled());
    // The fixture draws sample_btn.png at this size.
    EXPECT_EQ(ok->getContentSize(), Size(220, 80)) << "a button takes its picture's size";

    auto* score = findWidget<DigitText>(root.get(), "score_num");
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->getString(), "12345");
    // Five digits at 28 pixels, the glyph width in the digit strip that the fixture draws.
    EXPECT_EQ(score->getContentSize(), Size(5 * 28, 38));
    EXPECT_EQ(score->getWorldBoundingBox().maxX(), 40 + 616);

    auto* board = findWidget<Layout>(root.get(), "pl_board");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(findWidget<Button>(root.get(), "pl_board"), nullptr) << "lookup by name checks the kind";
    EXPECT_EQ(findWidget(root.get(), "no_such_widget"), nullptr);
    EXPECT_EQ(findWidget<Layout>(root.get(), "root"), nullptr) << "the root itself is not its own child";
}

TEST_F(LayoutLoaderTest, BadFilesAreReportedWithFileAndWidgetAndTheRestStillBuilds) {
    // The logged text need only be a part of a line. A null stillThere skips the lookup, which
    // suits cases that build nothing and those where the widget in question is the root, since the
    // lookup does not match the root itself.
    struct Case {
        const char* name;
        const char* json;
        bool builds;
        const char* logged;
        const char* stillThere;
    };
    // The font size cases cover both ends of the range: 4000 and 1e9 come down to 256, and -3 goes
    // up to 4. Each message must name the field, the value given and the value used.
    const Case cases[] = {
        {"not JSON", "{ \"root\": ", false, "bad.json: not a layout file", nullptr},
        {"no root", "{ \"version\": 1 }", false, "no \"root\" widget", nullptr},
        {"root not an object", "{ \"root\": 5 }", false, "a widget must be an object", nullptr},
        {"unknown type",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Slider", "name": "sl_volume"}, {"type": "Text", "name": "after", "text": "x"}]}})",
         true, "bad.json: widget 'sl_volume': unknown type 'Slider'", "after"},
        {"missing picture",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Button", "name": "btn_gone", "normal": "gone.png"}]}})",
         true, "bad.json: widget 'btn_gone': picture 'gone.png' not found", "btn_gone"},
        {"field of the wrong kind",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Text", "name": "t", "position": [1, "two"], "fontSize": "big"}]}})",
         true, "widget 't': 'position' must be an array of 2 numbers", "t"},
        {"a name that is not a string",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Text", "name": 5}, {"type": "Text", "name": "after"}]}})",
         true, "widget '': 'name' must be a string", "after"},
        {"a number beyond an int",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Text", "name": "t", "tag": 1e20, "z": -3e9}]}})",
         true, "widget 't': 'tag' is out of range", "t"},
        {"a font size far beyond what is drawn",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Text", "name": "t", "text": "abcdefghijklmnopqrstuvwxyz", "fontSize": 4000}]}})",
         true, "widget 't': 'fontSize' 4000 is outside 4..256; 256 is used", "t"},
        {"a title font size below what is drawn",
         R"({"root": {"type": "Button", "name": "b", "title": "Go", "titleFontSize": -3}})", true,
         "widget 'b': 'titleFontSize' -3 is outside 4..256; 4 is used", nullptr},
        {"a text field's font size beyond what is drawn",
         R"({"root": {"type": "TextField", "name": "f", "placeholder": "name", "fontSize": 1e9}})", true,
         "widget 'f': 'fontSize' 1e+09 is outside 4..256; 256 is used", nullptr},
        {"one name twice in one panel",
         R"({"root": {"type": "Layout", "name": "r", "children": [
             {"type": "Text", "name": "t"}, {"type": "Text", "name": "t"}]}})",
         true, "widget 't': name used twice in one panel", "t"},
        {"a page that is not a layout",
         R"({"root": {"type": "PageView", "name": "pv", "children": [{"type": "Text", "name": "t"}]}})", true,
         "a page of a PageView must be a Layout", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a message left by an earlier case could satisfy the check for this one.
        clearLog();
        auto root = LayoutLoader::loadFromString(c.json, "bad.json");
        EXPECT_EQ(root != nullptr, c.builds);
        EXPECT_TRUE(logContains(c.logged)) << (logLines().empty() ? "(nothing logged)" : logLines().back());
        if (c.stillThere != nullptr) {
            // ASSERT and not EXPECT, because the next line would otherwise go on with a null root.
            ASSERT_NE(root, nullptr);
            EXPECT_NE(findWidget(root.get(), c.stillThere), nullptr);
        }
    }
    // One name in two panels is each panel's own: nothing to report, each found through its panel.
    clearLog();
    auto panels = LayoutLoader::loadFromString(
        R"({"root": {"type": "Layout", "name": "r", "children": [
            {"type": "Layout", "name": "pl_a", "children": [{"type": "Button", "name": "btn_home", "tag": 1}]},
            {"type": "Layout", "name": "pl_b", "children": [{"type": "Button", "name": "btn_home", "tag": 2}]}]}})",
        "two.json");
    ASSERT_NE(panels, nullptr);
    // The text after << is evaluated when the check fails, which means there is a line, so front()
    // is not called on an empty list.
    EXPECT_TRUE(logLines().empty()) << logLines().front();
    // The lookup goes through the panel first. Tag 2 proves that pl_b's button was found and not
    // the one of the same name in pl_a, which has tag 1.
    EXPECT_EQ(findWidget(findWidget(panels.get(), "pl_b"), "btn_home")->getTag(), 2);

    // The clamped size is the one the widget gets.
    auto big = LayoutLoader::loadFromString(
        R"({"root": {"type": "Text", "name": "t", "text": "x", "fontSize": 4000}})", "big.json");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(static_cast<Text*>(big.get())->getFontSize(), 256.0f);
    clearLog();
    EXPECT_EQ(LayoutLoader::load("NoSuchLayer.json"), nullptr);
    EXPECT_TRUE(logContains("NoSuchLayer.json: layout file not found"));
}

// The JSON is well formed, with 100000 layouts opened and then closed, so what is tested is depth
// and not syntax. The load has to give back a root and log the cut, where handling every level by
// recursion could run out of stack.
TEST_F(LayoutLoaderTest, ADeeplyNestedFileIsCutAtTheLimitWithoutExhaustingTheStack) {
    std::string json = R"({"root": )";
    constexpr int kLevels = 100000;
    for (int i = 0; i < kLevels; ++i) {
        json += R"({"type": "Layout", "children": [)";
    }
    for (int i = 0; i < kLevels; ++i) {
        json += "]}";
    }
    json += "}";
    auto root = LayoutLoader::loadFromString(json, "deep.json");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(logContains("nested deeper than the limit"));
}

namespace {
// A layout of `count` labels, each a 24-letter line at `size`.
std::string labels(int count, int size) {
    std::string json = R"({"root": {"type": "Layout", "name": "root", "size": [720, 1280], "children": [)";
    for (int i = 0; i < count; ++i) {
        json += std::string(i ? "," : "") + R"({"type": "Text", "name": "lab_)" + std::to_string(i) +
                R"(", "fontSize": )" + std::to_string(size) + R"(, "text": "label )" + std::to_string(i) +
                R"( of many words"})";
    }
    return json + "]}}";
}

// Drops the text cache (what it shares stays counted while it lives).
void dropTextCache() {
    fonts::setFontFile(fonts::fontFile());
    fonts::setFontFile("");
}

// Sets the bound for the length of a scope. The destructor puts it back even when a failed ASSERT
// leaves the test early.
struct TextLimit {
    explicit TextLimit(size_t bytes) { fonts::setTextPictureLimitForTests(bytes); }
    ~TextLimit() { fonts::setTextPictureLimitForTests(0); }
};
} // namespace

TEST_F(LayoutLoaderTest, LabelsWhoseTextPicturesWouldPassTheBoundRefuseTheLayoutAndGiveTheirBytesBack) {
    // 4 x 1024 x 1024 = 4194304 bytes, the "4 MiB" expected in the message below.
    constexpr size_t kLimit = size_t{4} << 20;
    TextLimit limit(kLimit);
    dropTextCache();
    // The baseline is read after the drop, so that the last check can ask for equality.
    const size_t before = fonts::textPictureBytes();
    {
        // A few labels fit, and their pictures are counted while they live.
        auto small = LayoutLoader::loadFromString(labels(3, 64), "few.json");
        ASSERT_NE(small, nullptr);
        EXPECT_GT(fonts::textPictureBytes(), before);
    }
    std::string why;
    auto many = LayoutLoader::loadFromString(labels(200, 200), "many.json", &why);
    EXPECT_EQ(many, nullptr);
    // The message is checked up to "lab_", since which label passes the bound depends on how large
    // the font's pictures come out.
    EXPECT_NE(why.find("many.json: not loaded: widget 'lab_"), std::string::npos) << why;
    EXPECT_NE(why.find("past 4 MiB"), std::string::npos) << why;
    EXPECT_LE(fonts::textPictureBytes(), kLimit);
    // Nothing of the refused layout stays (the cache may keep what it shares).
    dropTextCache();
    // A picture still held by the refused layout would leave the count above the baseline.
    EXPECT_EQ(fonts::textPictureBytes(), before);
}

TEST_F(LayoutLoaderTest, AFileTooLargeForTheLoadersMemoryIsACleanError) {
    // A valid layout whose parsed form passes a small bound: the allocation fails in the parser
    // and the load says so, instead of a write through a null buffer.
    LayoutLoader::setDocumentLimitForTests(64 << 10);
    std::string why;
    EXPECT_EQ(LayoutLoader::loadFromString(labels(2000, 24), "big.json", &why), nullptr);
    EXPECT_NE(why.find("big.json: not loaded: out of memory"), std::string::npos) << why;
    // Passing 0 lifts the test's bound. The checks above are EXPECTs, which do not leave the test
    // on failure, so this line is reached either way. The small load after it shows that the
    // loader works again once a load has run out of memory.
    LayoutLoader::setDocumentLimitForTests(0);
    EXPECT_NE(LayoutLoader::loadFromString(labels(3, 24), "small.json"), nullptr);
}

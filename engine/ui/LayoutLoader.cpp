/*
 * Turns a JSON layout into a tree of widgets. load checks the file's size and reads it,
 * loadFromString parses it with an allocator that counts and bounds the document's memory, and
 * Builder walks the values recursively, making each widget, applying the common keys and then
 * adding its children. Most mistakes in a layout are logged and replaced by a default or skipped;
 * an unreadable document, a root that cannot be built, exhausted memory or a recorded text picture
 * refusal gives nullptr with a reason.
 */
#include "LayoutLoader.h"

#include "FileUtils.h"
#include "Image.h"
#include "Log.h"
#include "MissingAssets.h"
#include "TextField.h"
#include "TextPictures.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <set>

namespace engine::ui {

namespace {

// RapidJSON's own allocator hands a failed malloc on as a null buffer and writes through it; this
// one fails the parse instead (caught in loadFromString), also past the loader's memory bound.
thread_local size_t t_documentBytes = 0; // what the document being parsed holds
size_t g_documentLimit = 0;              // 0: LayoutLoader::kMaxDocumentBytes

size_t documentLimit() {
    return g_documentLimit != 0 ? g_documentLimit : LayoutLoader::kMaxDocumentBytes;
}

// Keeps each block's size in a header just before the pointer it hands out. Free is static and
// gets only that pointer, so the header is how it knows what to take off the count. Pointers from
// here must therefore never go to std::free directly, nor foreign ones to Free.
class CheckedAllocator {
public:
    // Tells RapidJSON that blocks from this allocator have to be freed one by one.
    static const bool kNeedFree = true;
    void* Malloc(size_t size) {
        if (size == 0) {
            return nullptr;
        }
        // The bound is checked in take, after the malloc; a block past it is freed there before
        // the throw.
        return take(std::malloc(size + kHeader), size);
    }
    void* Realloc(void* old, size_t, size_t newSize) {
        if (old == nullptr) {
            return Malloc(newSize);
        }
        if (newSize == 0) {
            Free(old);
            return nullptr;
        }
        // The caller's old size is ignored; the header holds the size that was counted.
        char* base = static_cast<char*>(old) - kHeader;
        const size_t had = *reinterpret_cast<size_t*>(base);
        // Only growth is checked, and before the realloc, so that on a throw the old block is
        // still intact and owned by the caller. With a limit of 100 and 90 held, growing a block
        // from 20 to 35 asks for 15 where 10 are left, and throws. The inner min makes the room 0,
        // not a wrapped huge number, when the count is already past the limit.
        if (newSize > had && newSize - had > documentLimit() - std::min(documentLimit(), t_documentBytes)) {
            throw std::bad_alloc();
        }
        void* grown = std::realloc(base, newSize + kHeader);
        // A failed realloc leaves the old block alive and its count untouched, so its owner can
        // still free it.
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        // The old size comes off and take adds the new one. Passing true skips take's own check,
        // which has been made above for the growth alone.
        t_documentBytes -= had;
        return take(grown, newSize, true);
    }
    static void Free(void* p) {
        if (p != nullptr) {
            char* base = static_cast<char*>(p) - kHeader;
            // Capped at the current count so that the unsigned total stops at 0 and cannot wrap,
            // for instance for a block counted before loadFromString reset it.
            t_documentBytes -= std::min(t_documentBytes, *reinterpret_cast<size_t*>(base));
            std::free(base);
        }
    }

private:
    static constexpr size_t kHeader = alignof(std::max_align_t); // the block's size, kept aligned
    static void* take(void* base, size_t size, bool counted = false) {
        if (base == nullptr || (!counted && size > documentLimit() - std::min(documentLimit(), t_documentBytes))) {
            std::free(base);
            throw std::bad_alloc();
        }
        *static_cast<size_t*>(base) = size;
        t_documentBytes += size;
        return static_cast<char*>(base) + kHeader;
    }
};

using Document =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CheckedAllocator>, CheckedAllocator>;
using Value = Document::ValueType;
// Goes through the same clamp as a size from the file, so it has to lie within the font limits, or
// each widget without a size would log a problem.
constexpr double kDefaultFontSize = 24;

// Serves one load: it keeps the source name for the log and the first widget whose text was
// refused. A wrong value is logged through problem and building goes on.
class Builder {
public:
    explicit Builder(std::string source) : m_source(std::move(source)) {}

    // Returns nullptr for a widget that cannot be built, after logging why; the parent then leaves
    // it out along with its subtree. The document outlives the walk, so values are passed by
    // reference.
    std::shared_ptr<Widget> build(const Value& v, int depth) {
        if (!v.IsObject()) {
            problem("", "a widget must be an object");
            return nullptr;
        }
        std::string name = str(v, "name", "");
        // The root has depth 0, so a widget at kMaxDepth is still built and its children are not.
        // This bounds the recursion here, which iterative parsing does not.
        if (depth > LayoutLoader::kMaxDepth) {
            problem(name, "nested deeper than the limit");
            return nullptr;
        }
        std::string type = str(v, "type", "");
        // The refusal count is compared around make alone, so a widget's text has to be set inside
        // make to be noticed. Children are built later and take their own count, which keeps a
        // child's refusal from being blamed on its parent.
        const uint64_t refusedBefore = fonts::refusedTextPictures();
        std::shared_ptr<Widget> w = make(type, v, name);
        if (!w) {
            problem(name, "unknown type '" + type + "'");
            return nullptr;
        }
        // Only the first name is kept. The widget itself stays in the tree; loadFromString drops
        // the whole layout afterwards.
        if (fonts::refusedTextPictures() != refusedBefore && m_tooMuchText.empty()) {
            m_tooMuchText = name;
            problem(name, "its text would take the pictures of text past " +
                              std::to_string(fonts::textPictureLimit() >> 20) + " MiB");
        }
        w->setName(name);
        // Runs after make, so the common keys are applied over whatever the type's own setup left.
        common(*w, v, name);
        if (v.HasMember("children")) {
            const Value& children = v["children"];
            if (!children.IsArray()) {
                problem(name, "'children' must be an array");
            } else {
                // Null for every other type; a PageView takes its children as pages instead of
                // plain children.
                auto* pages = dynamic_cast<PageView*>(w.get());
                // One name may stand in two panels (each panel's home button), found through
                // its panel; two children of one widget with one name cannot be told apart.
                std::set<std::string> names;
                for (const Value& c : children.GetArray()) {
                    std::shared_ptr<Widget> child = build(c, depth + 1);
                    if (!child) {
                        continue;
                    }
                    // Unnamed children are exempt, since no lookup by name is meant for them. A
                    // duplicate is logged but still added.
                    if (!child->getName().empty() && !names.insert(child->getName()).second) {
                        problem(child->getName(), "name used twice in one panel; lookups find the first");
                    }
                    if (pages != nullptr) {
                        auto page = std::dynamic_pointer_cast<Layout>(child);
                        if (page) {
                            pages->addPage(page);
                        } else {
                            problem(child->getName(), "a page of a PageView must be a Layout");
                        }
                    } else {
                        // common has already set the child's z from the file; passing it on makes
                        // the child join its siblings at that z.
                        w->addChild(child, child->getLocalZOrder());
                    }
                }
            }
        }
        return w;
    }

    // The first widget whose text did not fit the bound on text pictures; "" when all did.
    [[nodiscard]] const std::string& tooMuchText() const { return m_tooMuchText; }

private:
    void problem(const std::string& widget, const std::string& what) {
        logPrint("%s: widget '%s': %s", m_source.c_str(), widget.c_str(), what.c_str());
    }

    // The widget's name for a problem; read directly, since a name of the wrong kind is a problem too.
    static std::string nameOf(const Value& v) {
        return v.HasMember("name") && v["name"].IsString() ? v["name"].GetString() : "";
    }

    // The member key of v when it is of the kind isKind accepts; nullptr when it is absent, and when
    // it is of another kind (with a problem saying what it must be).
    const Value* member(const Value& v, const char* key, bool (Value::*isKind)() const, const char* mustBe,
                        const std::string& name) {
        // An absent key is silent, while a key of the wrong kind is logged; callers see nullptr
        // for both and use their default.
        if (!v.HasMember(key)) {
            return nullptr;
        }
        const Value& m = v[key];
        // isKind is a pointer to one of RapidJSON's type tests, such as &Value::IsString, so that
        // one function serves strings, numbers and flags.
        if (!(m.*isKind)()) {
            problem(name, std::string("'") + key + "' must be " + mustBe);
            return nullptr;
        }
        return &m;
    }

    std::string str(const Value& v, const char* key, const std::string& def) {
        // Takes the name from nameOf and not from a parameter, because build reads the name itself
        // through str before it has one.
        const Value* m = member(v, key, &Value::IsString, "a string", nameOf(v));
        return m != nullptr ? m->GetString() : def;
    }

    double num(const Value& v, const char* key, double def, const std::string& name) {
        const Value* m = member(v, key, &Value::IsNumber, "a number", name);
        return m != nullptr ? m->GetDouble() : def;
    }

    // A number that fits an int (a fraction is cut off); def, and a problem, for one that does not.
    int integer(const Value& v, const char* key, int def, const std::string& name) {
        double d = num(v, key, def, name);
        // Checked as a double, since converting a value outside int's range is undefined. 2.9
        // gives 2 and -2.9 gives -2, while 3000000000 is logged and gives def.
        if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())) {
            problem(name, std::string("'") + key + "' is out of range");
            return def;
        }
        return static_cast<int>(d);
    }

    // A font size within what the text renderer draws; one outside is a problem and is clamped
    // (a picture of text grows with the square of its size).
    float fontSize(const Value& v, const char* key, const std::string& name) {
        const double asked = num(v, key, kDefaultFontSize, name);
        const double bounded = std::clamp(asked, static_cast<double>(fonts::kMinFontSize),
                                          static_cast<double>(fonts::kMaxFontSize));
        if (!(asked == bounded)) { // also NaN
            // %g keeps the text short whatever the size: 1e300 prints as "1e+300", not as some 300
            // digits.
            char number[32];
            std::snprintf(number, sizeof(number), "%g", asked);
            problem(name, std::string("'") + key + "' " + number + " is outside " +
                              std::to_string(fonts::kMinFontSize) + ".." +
                              std::to_string(fonts::kMaxFontSize) + "; " +
                              std::to_string(static_cast<int>(bounded)) + " is used");
        }
        return static_cast<float>(bounded);
    }

    // 0 to 255, fully opaque when absent.
    uint8_t opacity(const Value& v, const char* key, const std::string& name) {
        // Clamped without a log line: 300 gives 255, -5 gives 0, and 127.9 is cut to 127.
        return static_cast<uint8_t>(std::clamp(num(v, key, 255, name), 0.0, 255.0));
    }

    bool flag(const Value& v, const char* key, bool def, const std::string& name) {
        const Value* m = member(v, key, &Value::IsBool, "true or false", name);
        return m != nullptr ? m->GetBool() : def;
    }

    // An array of n numbers.
    bool numbers(const Value& v, const char* key, int n, float* out, const std::string& name) {
        if (!v.HasMember(key)) {
            return false;
        }
        const Value& a = v[key];
        // The whole array is checked before out is touched. Callers pass uninitialised arrays, so
        // they may read them only when this returns true.
        if (!a.IsArray() || a.Size() != static_cast<rapidjson::SizeType>(n) ||
            !std::all_of(a.Begin(), a.End(), [](const Value& e) { return e.IsNumber(); })) {
            problem(name, std::string("'") + key + "' must be an array of " + std::to_string(n) + " numbers");
            return false;
        }
        for (int i = 0; i < n; ++i) {
            out[i] = static_cast<float>(a[i].GetDouble());
        }
        return true;
    }

    bool color(const Value& v, const char* key, Color3B& out, const std::string& name) {
        float c[3];
        if (!numbers(v, key, 3, c, name)) {
            return false;
        }
        // Clamped before the cast, as a float outside a byte's range cannot be converted to one
        // reliably.
        auto byte = [](float f) { return static_cast<uint8_t>(std::clamp(f, 0.0f, 255.0f)); };
        out = {byte(c[0]), byte(c[1]), byte(c[2])};
        return true;
    }

    // The picture's name when it exists; "" (and a problem) when it is named but not found.
    std::string picture(const Value& v, const char* key, const std::string& name) {
        std::string file = str(v, key, "");
        // An empty path means the search found nothing. The name is also recorded in
        // MissingAssets, and the widget is then made as if no picture had been named.
        if (!file.empty() && FileUtils::getInstance()->fullPathForFilename(file).empty()) {
            problem(name, "picture '" + file + "' not found");
            MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, file);
            return "";
        }
        return file;
    }

    // Returns nullptr only for a type it does not know, an absent one included; build logs that. A
    // new widget type needs its branch here, and only the keys that are its own, as common handles
    // the shared ones.
    std::shared_ptr<Widget> make(const std::string& type, const Value& v, const std::string& name) {
        if (type == "Layout") {
            auto l = Layout::create();
            l->setBackGroundImage(picture(v, "background", name));
            Color3B c;
            if (color(v, "backgroundColor", c, name)) {
                // backgroundOpacity is read only along with a valid backgroundColor; alone it has
                // no effect.
                l->setBackGroundColor(c, opacity(v, "backgroundOpacity", name));
            }
            l->setClippingEnabled(flag(v, "clip", false, name));
            return l;
        }
        if (type == "Button") {
            auto b = Button::create(picture(v, "normal", name), picture(v, "pressed", name),
                                    picture(v, "disabled", name));
            b->setTitleFontSize(fontSize(v, "titleFontSize", name));
            Color3B c;
            if (color(v, "titleColor", c, name)) {
                b->setTitleColor(c);
            }
            // Given last, when the title's size and colour are already in place.
            b->setTitleText(str(v, "title", ""));
            return b;
        }
        if (type == "Image") {
            return ImageView::create(picture(v, "picture", name));
        }
        if (type == "Text") {
            auto t = Text::create("", str(v, "fontName", ""), fontSize(v, "fontSize", name));
            Color3B c;
            if (color(v, "textColor", c, name)) {
                t->setTextColor(c);
            }
            std::string align = str(v, "align", "center");
            // Any other word, not only "center", centres the text, without a log line.
            t->setTextHorizontalAlignment(align == "left"    ? TextHAlignment::Left
                                          : align == "right" ? TextHAlignment::Right
                                                             : TextHAlignment::Center);
            t->setString(str(v, "text", ""));
            return t;
        }
        if (type == "DigitText") {
            std::string first = str(v, "firstChar", "0");
            // Only the first byte of firstChar counts, so the strip has to start at a single-byte
            // character; an empty string falls back to '0'.
            return DigitText::create(str(v, "text", ""), picture(v, "picture", name),
                                     integer(v, "glyphWidth", 0, name), integer(v, "glyphHeight", 0, name),
                                     first.empty() ? '0' : first[0]);
        }
        if (type == "PageView") {
            return PageView::create();
        }
        if (type == "TextField") {
            auto f = TextField::create(str(v, "placeholder", ""), str(v, "fontName", ""),
                                       fontSize(v, "fontSize", name));
            f->setString(str(v, "text", ""));
            return f;
        }
        if (type == "Widget") {
            return Widget::create();
        }
        return nullptr;
    }

    void common(Widget& w, const Value& v, const std::string& name) {
        float p[2];
        // Anchor, size and position are set only when the file gives them validly; otherwise the
        // widget keeps what make left.
        if (numbers(v, "anchor", 2, p, name)) {
            w.setAnchorPoint({p[0], p[1]});
        }
        if (numbers(v, "size", 2, p, name)) {
            w.setContentSize({std::max(0.0f, p[0]), std::max(0.0f, p[1])});
        }
        if (numbers(v, "position", 2, p, name)) {
            w.setPosition(p[0], p[1]);
        }
        if (v.HasMember("scale")) {
            // A single number scales both axes and two numbers scale x and y. The number is tested
            // first, because numbers would log it as a bad array.
            if (v["scale"].IsNumber()) {
                w.setScale(static_cast<float>(v["scale"].GetDouble()));
            } else if (numbers(v, "scale", 2, p, name)) {
                w.setScale(p[0], p[1]);
            }
        }
        // Unlike the geometry above, these are set even when absent, so the default given here
        // wins over the type's own.
        w.setTag(integer(v, "tag", Node::kNoTag, name));
        w.setLocalZOrder(integer(v, "z", 0, name));
        w.setVisible(flag(v, "visible", true, name));
        w.setOpacity(opacity(v, "opacity", name));
        Color3B c;
        if (color(v, "color", c, name)) {
            w.setColor(c);
        }
        // Types may differ in whether they take touches, so the widget's current setting is kept
        // when the key is absent or of the wrong kind.
        if (v.HasMember("touchEnabled")) {
            w.setTouchEnabled(flag(v, "touchEnabled", w.isTouchEnabled(), name));
        }
        w.setEnabled(flag(v, "enabled", true, name));
    }

    std::string m_source;
    std::string m_tooMuchText;
};

} // namespace

namespace {
// Returns nullptr so that callers can log, explain and leave in one return statement. The reason
// is logged before it is moved into *why, and through "%s", so a percent sign in a file name is
// not read as a format.
std::shared_ptr<Widget> refuse(std::string* why, std::string reason) {
    logPrint("%s", reason.c_str());
    if (why != nullptr) {
        *why = std::move(reason);
    }
    return nullptr;
}
} // namespace

std::shared_ptr<Widget> LayoutLoader::load(const std::string& fileName, std::string* why) {
    std::string path = FileUtils::getInstance()->fullPathForFilename(fileName);
    std::error_code ec;
    // file_size returns the largest possible value on an error, which would pass for a huge file;
    // !ec rules that out and leaves the failure to readFile below.
    if (!path.empty() && std::filesystem::file_size(path, ec) > kMaxDocumentBytes && !ec) {
        return refuse(why, fileName + ": not loaded: larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
    }
    std::string text;
    if (path.empty() || !FileUtils::readFile(path, text)) {
        return refuse(why, fileName + ": layout file not found");
    }
    // Messages carry the name that was asked for, not the full path.
    return loadFromString(text, fileName, why);
}

std::shared_ptr<Widget> LayoutLoader::loadFromString(const std::string& json, const std::string& sourceName,
                                                     std::string* why) {
    // Each load on a thread starts its count from 0.
    t_documentBytes = 0;
    try {
        Document doc;
        // Iterative parsing: a deeply nested file cannot exhaust the stack.
        doc.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
        if (doc.HasParseError()) {
            return refuse(why, sourceName + ": not a layout file: " +
                                   rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                                   std::to_string(doc.GetErrorOffset()));
        }
        if (!doc.IsObject() || !doc.HasMember("root")) {
            return refuse(why, sourceName + ": not a layout file: no \"root\" widget");
        }
        Builder b(sourceName);
        std::shared_ptr<Widget> root = b.build(doc["root"], 0);
        // Asked before the root, since a refused text still leaves a root: build returns the tree
        // with that text missing.
        if (!b.tooMuchText().empty()) {
            return refuse(why, sourceName + ": not loaded: widget '" + b.tooMuchText() +
                                   "' and the labels before it would take the pictures of text past " +
                                   std::to_string(fonts::textPictureLimit() >> 20) + " MiB");
        }
        if (!root) {
            return refuse(why, sourceName + ": not a layout file: the root widget cannot be built");
        }
        return root;
    } catch (const std::bad_alloc&) {
        // The document and the widgets built so far are freed on the way out.
        return refuse(why, sourceName + ": not loaded: out of memory (the loader's bound is " +
                               std::to_string(documentLimit() >> 20) + " MiB)");
    }
}

// 0 brings back kMaxDocumentBytes. The value is one for all threads and stays until it is set
// again, so a test has to restore it.
void LayoutLoader::setDocumentLimitForTests(size_t bytes) {
    g_documentLimit = bytes;
}

} // namespace engine::ui

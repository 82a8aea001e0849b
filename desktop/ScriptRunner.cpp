/*
 * Acts out a parsed script on the offscreen backend and writes the state of the game as JSON. run
 * takes the steps in order and perform turns each into touches, keys, frames or host calls; a
 * non-empty answer from it is the reason that stops the run. A dump goes through kDumpSections,
 * where each writer adds the value for one key. Dumps are not pure reads: they take the host's
 * toasts and calls and move the count of sounds seen, so the next dump starts after them.
 */
#include "ScriptRunner.h"

#include "Audio.h"
#include "Backend.h"
#include "DesktopHost.h"
#include "Director.h"
#include "FileUtils.h"
#include "GameSet.h"
#include "MissingAssets.h"
#include "PlayRules.h"
#include "PlayScene.h"
#include "RankScene.h"
#include "TextField.h"
#include "UserHelper.h"
#include "Widget.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace engine;

namespace {
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along so that a zero byte inside the string does not cut it short.
void writeString(JsonWriter& w, const std::string& s) {
    w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
}

// Every named widget under n, in drawing order.
template <class F> void forEachWidget(Node* n, F&& f) {
    // The walk also goes down through unnamed nodes and nodes that are not widgets, so named
    // widgets below them are found. A parent comes before its children, and n itself is not
    // visited. f must not add or remove children, since the loops hold iterators into the lists.
    for (const auto& child : n->getChildren()) {
        if (auto* widget = dynamic_cast<ui::Widget*>(child.get());
            widget != nullptr && !widget->getName().empty()) {
            f(widget);
        }
        forEachWidget(child.get(), f);
    }
}

// Every key is written for every widget, with null where it does not apply, so readers can count
// on the same shape.
void writeWidget(JsonWriter& w, ui::Widget* widget) {
    w.StartObject();
    w.Key("name");
    writeString(w, widget->getName());
    w.Key("visible");
    w.Bool(widget->isShownInTree());
    w.Key("enabled");
    w.Bool(widget->isEnabled());
    w.Key("text");
    // An empty text is written as "", while null means a widget type without text. For pictures an
    // empty name becomes null as well.
    if (auto* t = dynamic_cast<ui::Text*>(widget)) {
        writeString(w, t->getString());
    } else if (auto* b = dynamic_cast<ui::Button*>(widget)) {
        writeString(w, b->getTitleText());
    } else if (auto* f = dynamic_cast<ui::TextField*>(widget)) {
        writeString(w, f->getString());
    } else if (auto* d = dynamic_cast<ui::DigitText*>(widget)) {
        writeString(w, d->getString());
    } else {
        w.Null();
    }
    w.Key("picture");
    std::string picture;
    if (auto* b = dynamic_cast<ui::Button*>(widget)) {
        picture = b->getNormalTextureName();
    } else if (auto* i = dynamic_cast<ui::ImageView*>(widget)) {
        picture = i->getTextureName();
    } else if (auto* l = dynamic_cast<ui::Layout*>(widget)) {
        picture = l->getBackGroundImageName();
    }
    if (picture.empty()) {
        w.Null();
    } else {
        writeString(w, picture);
    }
    // The same rectangle that tapName uses: x + w / 2 and y + h / 2 give the point it touches.
    Rect r = widget->getWorldBoundingBox();
    w.Key("x");
    w.Double(r.origin.x);
    w.Key("y");
    w.Double(r.origin.y);
    w.Key("w");
    w.Double(r.size.width);
    w.Key("h");
    w.Double(r.size.height);
    w.EndObject();
}

// The play layer in the scene stack, if a play scene is in it.
PlayScene* findPlayLayer() {
    // Searches the whole stack, not just the running scene, so the play state is still reported
    // while another scene lies on top. The layer has to be a direct child of a scene with the play
    // tag.
    for (Scene* s : Director::getInstance()->getSceneStack()) {
        if (s->getTag() != PlayScene::kSceneTag) {
            continue;
        }
        for (const auto& child : s->getChildren()) {
            if (auto* layer = dynamic_cast<PlayScene*>(child.get())) {
                return layer;
            }
        }
    }
    return nullptr;
}

// Accepts a null scene and looks at direct children only.
RankScene* findRankLayer(Scene* s) {
    if (s == nullptr) {
        return nullptr;
    }
    for (const auto& child : s->getChildren()) {
        if (auto* layer = dynamic_cast<RankScene*>(child.get())) {
            return layer;
        }
    }
    return nullptr;
}

// get_if answers null unless the variant holds that very type, so one branch runs; a value of
// another type is written as null.
void writeValue(JsonWriter& w, const JavaValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        writeString(w, *s);
    } else if (const auto* b = std::get_if<bool>(&v)) {
        w.Bool(*b);
    } else if (const auto* i = std::get_if<int>(&v)) {
        w.Int(*i);
    } else {
        w.Null();
    }
}

// A sound as the game named it: the resolved path without the asset root and search path.
std::string soundName(const std::string& path) {
    // With the root "/a" and the search path "/a/res", "/a/res/snd/x.mp3" first becomes
    // "res/snd/x.mp3" and then "snd/x.mp3". A path that matches neither comes back unchanged.
    FileUtils* files = FileUtils::getInstance();
    std::string root = files->getAssetRoot();
    // The closing slash keeps the root "/a" from matching "/ab/x.mp3".
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    std::string rest = path;
    if (!root.empty() && rest.rfind(root, 0) == 0) {
        rest = rest.substr(root.size());
    }
    // p is a copy, so the changes below do not reach FileUtils. The first search path that fits
    // wins.
    for (std::string p : files->getSearchPaths()) {
        if (!p.empty() && p.back() != '/') {
            p += '/';
        }
        // Absolute search paths lose the root just as the sound's path did, so absolute and
        // relative ones compare alike.
        if (p.rfind(root, 0) == 0 && !root.empty()) {
            p = p.substr(root.size());
        }
        // A search path equal to the root is empty by now and would match everything, hence the
        // first test. The size test avoids answering an empty name.
        if (!p.empty() && rest.rfind(p, 0) == 0 && rest.size() > p.size()) {
            return rest.substr(p.size());
        }
    }
    return rest;
}
} // namespace

// Backend and host are kept as references and must outlive the runner.
ScriptRunner::ScriptRunner(OffscreenBackend& backend, DesktopHost& host, std::string shotsDir)
    : m_backend(backend), m_host(host), m_shotsDir(std::move(shotsDir)) {}

int ScriptRunner::run(const Script& script, FILE* out, FILE* err) {
    Director* d = Director::getInstance();
    for (const ScriptStep& step : script.steps()) {
        // Checked before each step, because any earlier step may have ended the app.
        if (d->isEnding()) {
            if (!d->failure().empty()) {
                return 0; // the program reports why the app could not go on
            }
            // Further quit steps are harmless once the app is ending; any other step stops the run
            // with kExitCannotAct.
            if (step.kind == ScriptStep::Kind::Quit) {
                continue;
            }
            std::fprintf(err, "script:%d: cannot act: the app has ended\n", step.line);
            return kExitCannotAct;
        }
        std::string why = perform(step, out);
        if (!why.empty()) {
            std::fprintf(err, "script:%d: cannot act: %s\n", step.line, why.c_str());
            return kExitCannotAct;
        }
    }
    return 0;
}

// Read again at each call, so a changed setting counts from the next tap-cell on. "50" gives 140 +
// 50 = 190; an empty value or one like "50px" counts as 0 and gives 140.
float ScriptRunner::boardBottom() const {
    const std::string offset = m_host.onlineConfig("AdOffset");
    char* end = nullptr;
    long v = std::strtol(offset.c_str(), &end, 10);
    const bool whole = !offset.empty() && end == offset.c_str() + offset.size();
    return kBoardBottom + static_cast<float>(whole ? v : 0);
}

// Touches the middle of the topmost visible widget with this name. Just the point is passed on,
// and a disabled widget is touched as well, so "" means that the touch was made, not that the
// widget reacted.
std::string ScriptRunner::tapName(const std::string& name) {
    Director* d = Director::getInstance();
    Node* found = nullptr;
    auto look = [&](Node* root) {
        if (root == nullptr) {
            return;
        }
        forEachWidget(root, [&](ui::Widget* widget) {
            if (widget->getName() == name && widget->isShownInTree()) {
                found = widget; // the last in drawing order is the topmost
            }
        });
    };
    look(d->getRunningScene());
    // Remembers the scene's match, so that the comparison below can tell whether the overlay
    // replaced it.
    Node* inScene = found;
    look(d->getOverlay());
    if (found == nullptr) {
        return "no visible widget named \"" + name + "\"";
    }
    // A scene change blocks widgets of the scene only; a match in the overlay can still be
    // touched.
    if (found == inScene && d->isInTransition()) {
        return "a scene change is under way (wait for it): \"" + name + "\" cannot be touched";
    }
    Rect r = found->getWorldBoundingBox();
    Driver(m_backend).tap({r.midX(), r.midY()});
    return "";
}

// The numbers are indexed unchecked throughout, which relies on Script::parse having matched their
// count and ranges to the command.
std::string ScriptRunner::perform(const ScriptStep& step, FILE* out) {
    using K = ScriptStep::Kind;
    Director* d = Director::getInstance();
    Driver driver(m_backend);
    const auto& n = step.numbers;
    switch (step.kind) {
    case K::Tap:
        return tapName(step.text);
    case K::TapAt:
        driver.tap({static_cast<float>(n[0]), static_cast<float>(n[1])});
        return "";
    case K::TapCell: {
        // Aims at the middle of the cell. With no offset, "tap-cell 2 0" gives x = 36 + 2 * 72 =
        // 180 and y = 140 + 36 = 176, so row 0 is the one next to boardBottom.
        const float x = kCell / 2 + static_cast<float>(n[0]) * kCell;
        const float y = boardBottom() + kCell / 2 + static_cast<float>(n[1]) * kCell;
        driver.tap({x, y});
        return "";
    }
    case K::Swipe: {
        const Vec2 from{static_cast<float>(n[0]), static_cast<float>(n[1])};
        const Vec2 to{static_cast<float>(n[2]), static_cast<float>(n[3])};
        const double dt = d->getAnimationInterval();
        // With an interval of 1/60 s, half a second makes 30 frames. A swipe of 0 seconds still
        // gets one, which also keeps the division by frames below valid.
        const int frames = std::max(1, static_cast<int>(std::lround(n[4] / dt)));
        driver.touchDown(from);
        for (int i = 1; i <= frames; ++i) {
            // The frame runs before the move, so the app has a frame with the finger at its
            // starting point. On the last round t is 1, so the finger reaches the end point before
            // it lifts.
            m_backend.frame(dt);
            const float t = static_cast<float>(i) / static_cast<float>(frames);
            driver.touchMove(from + (to - from) * t);
        }
        driver.touchUp(to);
        return "";
    }
    case K::Key:
    case K::KeyDown:
    case K::KeyUp: {
        // "back" and "escape" are the same key here; the parser lets no words through besides
        // these four.
        const KeyCode key = step.text == "backspace" ? KeyCode::Backspace
                            : step.text == "other"   ? KeyCode::Other
                                                     : KeyCode::Escape;
        // A plain Key step does both halves with no frame in between. KeyDown leaves the key held
        // until a later KeyUp step, and the steps between them run with it down.
        if (step.kind != K::KeyUp) {
            driver.keyDown(key);
        }
        if (step.kind != K::KeyDown) {
            driver.keyUp(key);
        }
        return "";
    }
    case K::Type:
        if (d->textInputTarget() == nullptr) {
            return "no text field has the keyboard";
        }
        driver.typeText(step.text);
        return "";
    case K::Wait:
        // This is virtual time, so the script does not sit through it; sleep below is the real
        // one.
        m_backend.advance(n[0]);
        return "";
    case K::Sleep: {
        using Clock = std::chrono::steady_clock;
        // The steady clock is used because setting the system clock must not stretch or cut the
        // sleep.
        const auto start = Clock::now();
        const auto end = start + std::chrono::microseconds(Scheduler::toMicros(n[0]));
        auto last = start;
        const auto frameStep = std::chrono::microseconds(Scheduler::toMicros(d->getAnimationInterval()));
        while (last < end) {
            // Wakes at the next frame or at the end, whichever is sooner, so the last frame may be
            // shorter. A sleep of 0 seconds draws no frame at all.
            std::this_thread::sleep_until(std::min(end, last + frameStep));
            const auto now = Clock::now();
            // The frame gets the time that really passed, so a late wake-up makes one longer frame
            // and the app's clock keeps up with real time.
            m_backend.frame(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        return "";
    }
    case K::Background:
        // A repeated background step is an error, so that the enter and leave calls stay paired.
        if (m_backend.isInBackground()) {
            return "the app is in the background already";
        }
        // The backend changes state before the host hears about the focus; the foreground step
        // keeps the same order.
        m_backend.enterBackground();
        m_host.focusLost();
        return "";
    case K::Foreground:
        if (!m_backend.isInBackground()) {
            return "the app is not in the background";
        }
        m_backend.enterForeground();
        m_host.focusGained();
        return "";
    case K::Shot: {
        std::filesystem::path path = step.text;
        // An absolute path is used as it stands. With no shots directory a relative one counts
        // from the current directory.
        if (!m_shotsDir.empty() && path.is_relative()) {
            path = std::filesystem::path(m_shotsDir) / path;
        }
        // Keeps create_directories from throwing. Its result is not looked at, since a missing
        // directory shows up when the screenshot cannot be written.
        std::error_code ec;
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path(), ec);
        }
        if (!m_backend.saveScreenshot(path.string())) {
            return "cannot write " + path.string();
        }
        return "";
    }
    case K::Dump:
        std::fprintf(out, "%s\n", dump().c_str());
        // Lets a program that reads the output through a pipe get each dump at once, not when the
        // buffer fills.
        std::fflush(out);
        return "";
    case K::Quit:
        // The remaining steps are not dropped here; run meets them and decides through isEnding.
        d->end();
        return "";
    }
    return "";
}

namespace {

// What the dump's sections read beyond the engine's singletons.
struct DumpContext {
    // Both members are references, so a writer changes the caller's own counter. The context lives
    // no longer than one dumpState call.
    DesktopHost& host;
    size_t& soundsSeen; // sound calls already reported
};

void writeScenes(JsonWriter& w, DumpContext&) {
    w.StartArray();
    for (Scene* s : Director::getInstance()->getSceneStack()) {
        writeString(w, s->getName());
    }
    w.EndArray();
}

void writeGold(JsonWriter& w, DumpContext&) {
    w.Int(MyUserHelper::getInstance()->getTotalUserGold());
}

void writePlay(JsonWriter& w, DumpContext&) {
    PlayScene* play = findPlayLayer();
    // Null stands both for no play layer in the stack and for a layer without rules.
    PlayRules* rules = play != nullptr ? play->rules() : nullptr;
    if (rules == nullptr) {
        w.Null();
        return;
    }
    w.StartObject();
    w.Key("mode");
    w.String(rules->mode().key);
    w.Key("state");
    w.Int(rules->getGameState());
    w.Key("level");
    w.Int(rules->session().level);
    w.Key("target");
    w.Int(rules->getTarget());
    w.Key("score");
    w.Int(rules->getScore());
    w.Key("best");
    w.Int(rules->getBest());
    w.Key("hp");
    w.Int(rules->getHP());
    w.Key("gold");
    w.Int(MyUserHelper::getInstance()->getTotalUserGold());
    // "board" comes from what the scene draws and "position" from the rules, so a script can
    // compare the two.
    w.Key("board");
    writeString(w, play->drawnBoard());
    w.Key("position");
    writeString(w, rules->board().toPositionString());
    w.EndObject();
}

void writeWidgets(JsonWriter& w, DumpContext&) {
    Director* d = Director::getInstance();
    w.StartArray();
    // Scene first and overlay second, as in tapName: of several visible widgets with one name, the
    // last in this list is the one a tap picks. Hidden widgets are listed too. The cast gives both
    // entries the one type the list needs.
    for (Node* root : {static_cast<Node*>(d->getRunningScene()), d->getOverlay()}) {
        if (root != nullptr) {
            forEachWidget(root, [&](ui::Widget* widget) { writeWidget(w, widget); });
        }
    }
    w.EndArray();
}

void writeRows(JsonWriter& w, DumpContext&) {
    Scene* running = Director::getInstance()->getRunningScene();
    // Unlike the play section, this one needs its scene to be the running one. Null means another
    // screen; an empty array means a ranking without rows.
    RankScene* rank = running != nullptr && running->getName() == "rank" ? findRankLayer(running) : nullptr;
    if (rank == nullptr) {
        w.Null();
        return;
    }
    w.StartArray();
    for (const RankScene::ShownRow& row : rank->shownRows()) {
        w.StartObject();
        w.Key("position");
        w.Int(row.position);
        w.Key("name");
        writeString(w, row.name);
        w.Key("score");
        w.Int(row.score);
        w.Key("medal");
        if (row.medal.empty()) {
            w.Null();
        } else {
            writeString(w, row.medal);
        }
        w.Key("own");
        w.Bool(row.own);
        w.EndObject();
    }
    w.EndArray();
}

void writeToasts(JsonWriter& w, DumpContext& c) {
    w.StartArray();
    // Takes the toasts from the host, so a dump has to be complete: what it takes will not be
    // there for the next one.
    for (const std::string& t : c.host.takeToasts()) {
        writeString(w, t);
    }
    w.EndArray();
}

void writeHostCalls(JsonWriter& w, DumpContext& c) {
    w.StartArray();
    for (const DesktopHost::Call& call : c.host.takeCalls()) {
        w.StartObject();
        w.Key("method");
        writeString(w, call.method);
        w.Key("args");
        w.StartArray();
        for (const JavaValue& v : call.args) {
            writeValue(w, v);
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
}

void writeSounds(JsonWriter& w, DumpContext& c) {
    w.StartArray();
    // Without a recorder the section is an empty array and the counter stays put.
    if (RecordingAudio* audio = Audio::getInstance()->recorder()) {
        const auto& calls = audio->calls();
        // With 3 calls seen and 5 recorded, it looks at indexes 3 and 4 and then sets the count to
        // 5. Calls other than "play" are left out but still counted.
        for (size_t i = c.soundsSeen; i < calls.size(); ++i) {
            if (calls[i].op == "play") {
                writeString(w, soundName(calls[i].path));
            }
        }
        c.soundsSeen = calls.size();
    }
    w.EndArray();
}

void writeMissing(JsonWriter& w, DumpContext&) {
    w.StartArray();
    for (const MissingAssets::Miss& m : MissingAssets::getInstance()->list()) {
        // Kind and name share one string, such as "picture a.png".
        writeString(w, std::string(m.kind == MissingAssets::Kind::Picture ? "picture " : "sound ") + m.name);
    }
    w.EndArray();
}

// The dump's sections in their order on the line.
struct DumpSection {
    const char* key;
    // Must write exactly one value, null or an empty array if there is nothing to tell, because
    // its key is already out. Writers that need no context still take it, to fit this type.
    void (*write)(JsonWriter&, DumpContext&);
};
constexpr DumpSection kDumpSections[] = {
    {"scene", writeScenes},   {"gold", writeGold},    {"play", writePlay},         {"widgets", writeWidgets},
    {"rows", writeRows},      {"toasts", writeToasts}, {"host", writeHostCalls},   {"sounds", writeSounds},
    {"missing", writeMissing},
};

} // namespace

std::string ScriptRunner::dump() {
    // The counter belongs to the runner, so each dump goes on where its last one stopped.
    return dumpState(m_host, m_soundsSeen);
}

std::string dumpState(DesktopHost& host, size_t& soundsSeen) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    DumpContext context{host, soundsSeen};
    w.StartObject();
    for (const DumpSection& section : kDumpSections) {
        w.Key(section.key);
        section.write(w, context);
    }
    w.EndObject();
    // Copied into a string before the buffer goes away. The plain writer adds no line breaks and
    // escapes those inside strings, so the result is a single line.
    return buffer.GetString();
}

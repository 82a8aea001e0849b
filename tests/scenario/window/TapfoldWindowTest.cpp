// tapfold in a window on a private X display: it opens on the start screen, a click on a mode
// button changes what the window shows, and closing the window ends the game cleanly; a start
// screen whose layout is damaged ends it with a non-zero status instead of a blank window.
#include "LayoutFailure.h"
#include "Scenario.h"
#include "SpawnArgs.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// The size must agree with the "360x640" given to --size. It is half of the 720 by 1280 layout
// that modeButton() converts from.
constexpr int kWidth = 360;
constexpr int kHeight = 640;
// An upper limit, not a fixed wait: the loops that use it end as soon as their condition holds, so
// only a failing run takes this long.
constexpr auto kPatience = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// The top-level window with this title, 0 when none.
Window findWindow(Display* dpy, Window w, const char* title) {
    // Xlib allocates the name, so it is compared first and then freed on both outcomes.
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) != 0 && name != nullptr) {
        bool match = std::string(name) == title;
        XFree(name);
        if (match) {
            return w;
        }
    }
    // Depth-first search: the window itself was tested above, now each child is searched in turn.
    // A window manager may put the program's window inside one of its own, so looking at the
    // root's direct children would not always be enough.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) {
        return 0;
    }
    // The loop stops at the first match, but the child list is still freed before returning.
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        found = findWindow(dpy, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The window's pixels as 0xRRGGBB values.
std::vector<unsigned long> capture(Display* dpy, Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    std::vector<unsigned long> out;
    // The image is asked for at the window's current size; when the server gives none, the result
    // is an empty list.
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img == nullptr) {
        return out;
    }
    // Every fourth pixel in both directions is enough to notice a change of screen: a 360 by 640
    // window gives 90 * 160 = 14400 samples.
    for (int y = 0; y < a.height; y += 4) {
        for (int x = 0; x < a.width; x += 4) {
            out.push_back(XGetPixel(img, x, y) & 0xffffff);
        }
    }
    XDestroyImage(img);
    return out;
}

bool anyDifference(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    // Differing sample counts mean that the window's size changed, which counts as a difference
    // without comparing pixels.
    if (a.size() != b.size()) {
        return true;
    }
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differ += a[i] != b[i] ? 1 : 0;
    }
    // With 14400 samples the limit is 720, so at least 721 must differ. A small animation on an
    // otherwise unchanged screen stays below that.
    return differ > a.size() / 20; // more than a twentieth of the window
}

// Sends a press and then a release straight to the window, without moving the display's pointer.
// The coordinates are relative to the window's upper left corner.
void click(Display* dpy, Window w, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = dpy;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(dpy);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        // X reports the buttons held just before an event, so the press carries none and the
        // release carries button 1.
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(dpy, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        // XSendEvent only queues the request. The flush sends it now, and the pause keeps press
        // and release apart in time.
        XFlush(dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Does what a window manager does for the close button: it asks the program to close by a
// WM_DELETE_WINDOW message. Destroying the window from here would deny the game its orderly end,
// which the test checks.
void closeWindow(Display* dpy, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window.
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
}

// A mode button of the start screen as a headless run shows it: the standard mode's when it is
// there, else the first visible named button. Its centre in window pixels.
bool modeButton(int& x, int& y, std::string& name) {
    // The position comes from a headless launch in a directory of its own, so it leaves nothing in
    // the one used for the window.
    Scenario probe;
    ScenarioRun run = probe.run("dump\n");
    if (run.exitCode != 0 || run.dumps.empty()) {
        return false;
    }
    const rapidjson::Value* target = widgetOf(run.dumps[0], "btn_classic");
    // A hidden standard button is no use for a click, so the search falls back to the first
    // visible widget whose name begins with "btn_".
    if (target == nullptr || !(*target)["visible"].GetBool()) {
        target = nullptr;
        for (const auto& w : run.dumps[0]["widgets"].GetArray()) {
            if (std::string(w["name"].GetString()).rfind("btn_", 0) == 0 && w["visible"].GetBool()) {
                target = &w;
                break;
            }
        }
    }
    if (target == nullptr) {
        return false;
    }
    // The dump gives a corner and a size in layout units; half the size added to the corner is the
    // centre.
    const double cx = (*target)["x"].GetDouble() + (*target)["w"].GetDouble() / 2;
    const double cy = (*target)["y"].GetDouble() + (*target)["h"].GetDouble() / 2;
    x = static_cast<int>(cx * kWidth / 720);
    // Layout y grows upwards and window y downwards, hence the flip before scaling. A centre at
    // (360, 320) becomes x = 360 * 360 / 720 = 180 and y = (1280 - 320) * 640 / 1280 = 480.
    y = static_cast<int>((1280 - cy) * kHeight / 1280);
    name = (*target)["name"].GetString();
    return true;
}
} // namespace

TEST(TapfoldWindow, OpensOnTheStartScreenAModeButtonChangesTheScreenAndClosingEndsCleanly) {
    int bx = 0, by = 0;
    std::string button;
    // Without a usable button the test still opens and closes the window, and reports itself as
    // skipped only at the end.
    const bool hasButton = modeButton(bx, by, button);

    VirtualDisplay display;
    std::string why;
    if (!display.start(why)) {
        GTEST_SKIP() << why;
    }
    Scenario app; // for its writable directory
    // Scenario::run() cannot be used here: it passes --headless and returns only after the program
    // has ended, while this test must act on the running window.
    std::vector<std::string> args{Scenario::program(), "--dir",  app.dir(), "--size",
                                  "360x640",           "--lang", "en"};
    std::vector<char*> argv = spawnArray(args);
    // Under AddressSanitizer the X11 and D-Bus libraries keep allocations until the end of the
    // process; the game's own leaks are checked by the headless runs.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The dummy audio driver and the software renderer let SDL run without a sound device or a
    // graphics card. Options already set for AddressSanitizer come first and the leak switch last,
    // since a later setting wins: "verbosity=1" becomes "verbosity=1:detect_leaks=0".
    std::vector<std::string> envs = environmentWith(
        {"DISPLAY=" + display.display(), "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software",
         std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"});
    std::vector<char*> envp = spawnArray(envs);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (app.dir() + "stdout.txt").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (app.dir() + "stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A failed ASSERT returns from the test at once. This guard then kills and collects a game
    // that is still running, so that none outlives the test.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    Display* dpy = XOpenDisplay(display.display().c_str());
    ASSERT_NE(dpy, nullptr);
    Window w = 0;
    // The window appears some time after the spawn, so the tree is searched again every 100 ms
    // until the title is found or the patience runs out.
    for (auto deadline = Clock::now() + kPatience; w == 0 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w = findWindow(dpy, DefaultRootWindow(dpy), "Tapfold");
    }
    ASSERT_NE(w, 0u) << app.readFile("stderr.txt");
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the start screen is drawn

    if (hasButton) {
        const std::vector<unsigned long> before = capture(dpy, w);
        click(dpy, w, bx, by);
        bool changed = false;
        // The screen may take a while to change, so each new capture is compared with the one from
        // before the click, for up to five seconds.
        for (auto deadline = Clock::now() + std::chrono::seconds(5); !changed && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            changed = anyDifference(before, capture(dpy, w));
        }
        EXPECT_TRUE(changed) << "a click on " << button << " changed nothing";
    }

    closeWindow(dpy, w);
    int status = 0;
    bool ended = false;
    for (auto deadline = Clock::now() + kPatience; !ended && Clock::now() < deadline;) {
        // Once waitpid returns the pid, the child has been collected and status is valid; it must
        // not be waited for again.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(dpy);
    ASSERT_TRUE(ended) << "closing the window did not end the game";
    // The process has been collected and its pid may be given to another one, so the guard is
    // switched off.
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.readFile("stderr.txt");
    // The terminal got one line on how to play; the trace (the host calls, the socket layer's
    // refused connections with no service running) went to the log.
    const std::string out = app.readFile("stdout.txt");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("Escape or Backspace is Back"), std::string::npos) << out;
    EXPECT_NE(out.find(app.dir()), std::string::npos) << out;
    // Standard error must stay empty in a normal session, so even a harmless new message there
    // fails the test.
    EXPECT_EQ(app.readFile("stderr.txt"), "");
    EXPECT_NE(app.readFile("tapfold.log").find("jni:initGame() true"), std::string::npos);
    // The orderly end wrote the launch's settings.
    EXPECT_NE(app.readFile("settings.json").find("\"user_playTimes\":{\"i\":1}"), std::string::npos)
        << app.readFile("settings.json");
    // The skip comes last because it leaves the test: everything above has been checked by now.
    if (!hasButton) {
        GTEST_SKIP() << "the start screen has no button to click yet; the window opened and closed cleanly";
    }
}

TEST(TapfoldWindow, ADamagedStartLayoutEndsTheGameNamingTheFile) {
    VirtualDisplay display;
    std::string why;
    if (!display.start(why)) {
        GTEST_SKIP() << why;
    }
    // The layout text breaks off after the opening of "root", so it is not valid JSON. The program
    // is pointed at the replaced assets through TAPFOLD_ASSET_DIR below.
    LayoutOverride assets("StartLayer.json", "{\"root\": ");
    ASSERT_TRUE(assets.ok()) << assets.error();
    Scenario app;
    std::vector<std::string> args{Scenario::program(), "--dir", app.dir(), "--size", "360x640", "--lang", "en"};
    std::vector<char*> argv = spawnArray(args);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> envs = environmentWith(
        {"DISPLAY=" + display.display(), "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software",
         "TAPFOLD_ASSET_DIR=" + assets.root(),
         std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"});
    std::vector<char*> envp = spawnArray(envs);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (app.dir() + "stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ended = false;
    // Nothing is clicked or closed here: the game has to end by itself within the patience.
    for (auto deadline = Clock::now() + kPatience; !ended && Clock::now() < deadline;) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The kill must come before the ASSERT below, which would return and leave the process
    // running.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the game kept a blank window open";
    // Exactly status 4 is expected, so a crash or another kind of failure does not pass for the
    // layout error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status << " " << app.readFile("stderr.txt");
    EXPECT_NE(app.readFile("stderr.txt").find("tapfold: StartLayer.json: not a layout file"), std::string::npos)
        << app.readFile("stderr.txt");
}

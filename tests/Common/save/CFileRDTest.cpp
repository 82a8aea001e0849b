/*
 * Exercises CFileRD through its direct write, its background write and its read, and compares the
 * results with frames built here independently. Payloads from savePayload can be verified on their
 * own, which lets tests with racing or killed writers recognise a torn save without knowing which
 * one they read. WriterBlock and a folder placed at the ".tmp" path hold up or break a write at a
 * known point, so the order of events does not hang on timing. Background tests must wait for the
 * writer thread before they look at the disk, and whatever a callback touches must outlive the
 * CFileRD object.
 */
#include "CFileRD.h"
#include "FileUtils.h"
#include "SmallTmpfs.h"
#include "TestEnv.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The largest array allocation asked for, so a test can show a length read from a file was not
// trusted with one.
static std::atomic<size_t> g_largestArray{0};

// Raises the maximum without a lock. A failed exchange reloads seen, so with 100 stored and 300 to
// note, another thread's 200 leads to a retry, while its 400 ends the loop.
static void noteArray(size_t size) {
    size_t seen = g_largestArray.load();
    while (size > seen && !g_largestArray.compare_exchange_weak(seen, size)) {
    }
}

// Replaces array new for the whole program, so allocations inside CFileRD are counted too.
// std::string with its default allocator uses the non-array form and leaves the maximum alone. A
// size of 0 asks for 1 byte, because malloc(0) may return null and that would be taken for a
// failure.
void* operator new[](size_t size) {
    noteArray(size);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Records the size in the same way but reports failure as null, as callers of the nothrow form
// expect.
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    noteArray(size);
    return std::malloc(size ? size : 1);
}
// Memory from the replaced operators comes from malloc, so each form of array delete has to end in
// free; which form is called depends on the delete expression and the compiler.
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

const std::string kName = "standard.data";
constexpr auto kWaitLimit = std::chrono::seconds(5);

// Shifting makes the byte order independent of the host: 650 is 0x28A and gives 8A 02 00 00.
std::string le32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return out;
}

// The length counts the payload alone, without its own 4 bytes or the marker, so "hello" carries
// the length 5 and makes a 13-byte file.
std::string frameOf(const std::string& payload) {
    return le32(static_cast<uint32_t>(payload.size())) + payload + "over";
}

// A payload that checks itself: its sequence number fixes its length and filler, so a reader
// can tell a complete one from a mix of two.
std::string savePayload(unsigned seq) {
    // The filler is 40 to 1439 characters long. Number 4 gives 40 + 524 = 564 and number 5 gives
    // 40 + 655 = 695, so neighbouring saves differ in length as well as in letter.
    const size_t pad = 40 + (seq * 131u) % 1400u;
    return "{\"seq\":" + std::to_string(seq) + ",\"pad\":\"" +
           std::string(pad, static_cast<char>('a' + seq % 26)) + "\"}";
}

// Takes only the number from the text and builds the whole payload again from it. The start of
// save 7 followed by the tail of save 8 fails, since the filler letter changes from one number to
// the next.
bool isSavePayload(const std::string& text) {
    unsigned seq = 0;
    if (std::sscanf(text.c_str(), "{\"seq\":%u,", &seq) != 1) {
        return false;
    }
    return text == savePayload(seq);
}

// ok and bufferSet are kept apart because a read can fail and still hand over a payload, as it
// does when only the end marker is damaged.
struct ReadResult {
    bool ok = false;
    bool bufferSet = false;
    std::string payload;
};

// Checks the contract of Read on each call: either a buffer with a zero byte just after length
// bytes, or null together with length 0. The odd starting values show that both outputs were
// really set.
ReadResult readSave(CFileRD& file) {
    char* buffer = reinterpret_cast<char*>(0x1); // must be overwritten, whatever happens
    int length = -1;
    ReadResult r;
    r.ok = file.Read(&buffer, &length);
    r.bufferSet = buffer != nullptr;
    if (buffer) {
        EXPECT_EQ(buffer[length], '\0');
        r.payload.assign(buffer, static_cast<size_t>(length));
    } else {
        EXPECT_EQ(length, 0);
    }
    // The payload has been copied by now, so the buffer can go. This also runs with null, when
    // nothing was read.
    CFileRD::ReleaseBuff(buffer);
    return r;
}

// Linux keeps one folder per thread of the process here; the test skips the "." and ".." entries.
// The result is 0 if the folder can't be opened.
size_t threadCount() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return n;
}

// path() joins the folder and the name without a separator, so dir() has to end in one. The tests
// rely on CFileRD(kName) resolving to this same path.
class SaveFile : public TestEnv {
protected:
    [[nodiscard]] std::string path() const { return dir() + kName; }
    // The result of readFile is ignored, so an empty string alone does not show that the file
    // exists; a test that cares asks isFileExist as well.
    [[nodiscard]] std::string onDisk() const {
        std::string bytes;
        FileUtils::readFile(path(), bytes);
        return bytes;
    }
    // Writes straight into the file, past CFileRD and its locking, so no writer may be active. The
    // ASSERT leaves only this helper, not the test that called it.
    void putOnDisk(const std::string& bytes) const {
        FILE* f = std::fopen(path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // A new object has nothing in memory from earlier writes, so what it returns must have come
    // from the disk.
    [[nodiscard]] ReadResult readFresh() const {
        CFileRD file(kName);
        return readSave(file);
    }
    // Runs body in a child process and returns its exit status (-1 when it did not exit).
    static int inChild(const std::function<int()>& body) {
        // The child must leave through _exit: a normal exit would run the exit handlers and flush
        // the stdio buffers it inherited from the parent, a second time.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Holds the lock writers of the file take turns on, so the writer thread waits in mid-write.
class WriterBlock {
public:
    // A flock belongs to the open file description, so this one holds off a writer in the same
    // process just as it would one in another. O_CREAT is needed because no temporary file has to
    // exist yet.
    explicit WriterBlock(const std::string& tempPath)
        : m_fd(::open(tempPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~WriterBlock() { release(); }
    // Closing the only descriptor drops the lock. The -1 makes a second call harmless, which
    // matters because the destructor calls this after a test already has.
    void release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

} // namespace

TEST_F(SaveFile, FrameIsLittleEndianLengthPayloadAndMarker) {
    // The lengths fill one, two and three bytes of the prefix: 70000 is 0x11170, stored as 70 11
    // 01 00. The last payload has 9 characters but 11 bytes, so its prefix shows that bytes are
    // counted. The prefixes are built with an explicit size because they contain zero bytes.
    struct Case {
        std::string payload;
        std::string prefix;
    } cases[] = {
        {"abc", std::string("\x03\x00\x00\x00", 4)},
        {std::string(650, 'x'), std::string("\x8a\x02\x00\x00", 4)},
        {std::string(70000, 'y'), std::string("\x70\x11\x01\x00", 4)},
        {"{\"a\":\"\xe4\xb8\xad\"}", std::string("\x0b\x00\x00\x00", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.size());
        {
            CFileRD file(kName);
            ASSERT_TRUE(file.Write(c.payload.data(), static_cast<int>(c.payload.size())));
            const std::string frame = c.prefix + c.payload + "over";
            // Looks at the first payload size + 8 bytes only; anything after the marker would not
            // fail this line. The read below then has to return exactly the payload, even for the
            // 11 bytes saved after the 70000.
            EXPECT_EQ(onDisk().substr(0, frame.size()), frame);
            ReadResult same = readSave(file);
            EXPECT_TRUE(same.ok);
            EXPECT_EQ(same.payload, c.payload);
        }
        ReadResult r = readFresh();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.payload, c.payload);
    }
}

// Constructing the object is enough to create the file. A reader must still tell this empty file
// from a save, so the read fails and gives no buffer.
TEST_F(SaveFile, MissingFileIsCreatedEmptyAndIsNoSave) {
    ASSERT_FALSE(FileUtils::getInstance()->isFileExist(path()));
    CFileRD file(kName);
    EXPECT_TRUE(FileUtils::getInstance()->isFileExist(path()));
    EXPECT_EQ(onDisk(), "");
    ReadResult r = readSave(file);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.bufferSet);
}

TEST_F(SaveFile, DamagedOrForeignFilesAreNoSaveAndStayUntouched) {
    // payloadRead is true where all the announced payload bytes are present and only the marker is
    // wrong: such a read fails but still returns "hello". In the other cases there is nothing
    // complete to return.
    struct Case {
        const char* what;
        std::string bytes;
        bool payloadRead;
    } cases[] = {
        {"marker damaged", le32(5) + "hello" + "ovex", true},
        {"marker cut short", le32(5) + "hello" + "ov", true},
        {"payload cut short", le32(10) + "hello", false},
        {"length far beyond the file", le32(0x7fffffff) + "hello" + "over", false},
        {"length with the sign bit", le32(0x80000000u) + "hello" + "over", false},
        {"length of all ones", le32(0xffffffffu) + "hello" + "over", false},
        {"zero length", le32(0) + "over", false},
        {"shorter than a length", std::string("\x05\x00", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putOnDisk(c.bytes);
        // Reset for each case, so the bound below applies to this read alone. A reader that
        // allocated by the stored length would ask for about 2 GB at 0x7fffffff; with a marker
        // damaged, "hello" and its zero byte need 6 of the 13 allowed.
        g_largestArray = 0;
        ReadResult r = readFresh();
        EXPECT_LE(g_largestArray.load(), c.bytes.size());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.bufferSet, c.payloadRead);
        if (c.payloadRead) {
            EXPECT_EQ(r.payload, "hello");
        }
        // A failed read must neither repair nor empty the file.
        EXPECT_EQ(onDisk(), c.bytes);
    }
    // The next save replaces the damaged file.
    CFileRD file(kName);
    ASSERT_TRUE(file.Write("{}", 2));
    EXPECT_TRUE(readSave(file).ok);
}

// Both write calls have to refuse before anything is queued, hence the check on hasPending;
// otherwise the writer thread could fail on the arguments later. The file is the empty one the
// constructor made, and it stays empty.
TEST_F(SaveFile, BadArgumentsAreRefusedAndWriteNothing) {
    CFileRD file(kName);
    EXPECT_FALSE(file.Write(nullptr, 3));
    EXPECT_FALSE(file.Write("abc", -1));
    EXPECT_FALSE(file.Write_v2(nullptr, 3));
    EXPECT_FALSE(file.Write_v2("abc", -1));
    EXPECT_FALSE(file.hasPending());
    int length = 0;
    char* buffer = nullptr;
    EXPECT_FALSE(file.Read(nullptr, &length));
    EXPECT_FALSE(file.Read(&buffer, nullptr));
    EXPECT_EQ(onDisk(), "");
}

TEST_F(SaveFile, BackgroundWriterPutsTheSaveOnDisk) {
    CFileRD file(kName);
    const std::string payload = savePayload(1);
    ASSERT_TRUE(file.Write_v2(payload.data(), static_cast<int>(payload.size())));
    // Waits for writeCount, not for hasPending to turn false: the pending mark already clears when
    // the writer takes the payload, before the bytes are on disk.
    ASSERT_TRUE(waitUntil([&] { return file.writeCount() == 1; }, kWaitLimit));
    EXPECT_EQ(onDisk(), frameOf(payload));
    EXPECT_FALSE(file.hasPending());
}

TEST_F(SaveFile, TwoSavesWithinMillisecondsStoreOnlyTheSecond) {
    CFileRD file(kName);
    const std::string earlier = savePayload(1), first = savePayload(2), second = savePayload(3);
    // Declared after file, so it is destroyed first. If an ASSERT leaves the test early, the lock
    // is gone before the destructor of file has to finish its writes.
    WriterBlock block(file.path() + ".tmp");
    // The writer takes the earlier save and waits in mid-write while the next two arrive.
    ASSERT_TRUE(file.Write_v2(earlier.data(), static_cast<int>(earlier.size())));
    // Without this wait the earlier save might itself be replaced while pending, and the count
    // would end at 1 instead of 2.
    ASSERT_TRUE(waitUntil([&] { return !file.hasPending(); }, kWaitLimit));
    ASSERT_TRUE(file.Write_v2(first.data(), static_cast<int>(first.size())));
    ASSERT_TRUE(file.Write_v2(second.data(), static_cast<int>(second.size())));
    block.release();
    // Two writes are expected for three saves: the earlier one already in progress, and the
    // second, which took the place of the first.
    ASSERT_TRUE(waitUntil([&] { return file.writeCount() == 2 && !file.hasPending(); }, kWaitLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // room for a third write that must not come
    EXPECT_EQ(file.writeCount(), 2u);
    EXPECT_EQ(onDisk(), frameOf(second));
}

TEST_F(SaveFile, AfterWriteRunsOnlyOnceItsPayloadOrTheOneReplacingItIsOnDisk) {
    const std::string earlier = savePayload(1), first = savePayload(2), second = savePayload(3);
    // Both are declared outside the block that holds file, because its destructor can still run a
    // callback that uses them. The mutex is needed since callbacks run on the writer thread while
    // the test reads the size.
    std::mutex seenMutex;
    std::vector<std::pair<char, std::string>> seen; // which callback ran, and the file it found
    auto note = [&](char who) {
        // who is captured by value, because the returned callback runs long after note has
        // returned. Reading the file inside the callback records what was on disk at that very
        // moment.
        return [&, who] {
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.emplace_back(who, onDisk());
        };
    };
    auto ran = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen.size();
    };
    {
        CFileRD file(kName);
        WriterBlock block(file.path() + ".tmp");
        ASSERT_TRUE(file.Write_v2(earlier.data(), static_cast<int>(earlier.size()), note('e')));
        ASSERT_TRUE(waitUntil([&] { return !file.hasPending(); }, kWaitLimit));
        // The first save is replaced before the writer takes it: its callback waits for the second.
        ASSERT_TRUE(file.Write_v2(first.data(), static_cast<int>(first.size()), note('a')));
        ASSERT_TRUE(file.Write_v2(second.data(), static_cast<int>(second.size()), note('b')));
        // The lock is still held, so the earlier save can't have been finished, and the other two
        // are waiting behind it.
        EXPECT_EQ(ran(), 0u) << "a callback ran while its save was still being written";
        block.release();
        ASSERT_TRUE(waitUntil([&] { return ran() == 3; }, kWaitLimit));
        // A save still pending when the file goes runs its callback after the destructor wrote it.
        ASSERT_TRUE(file.Write_v2(earlier.data(), static_cast<int>(earlier.size()), note('d')));
    }
    // 'a' finds the second payload, since its own was never written, and it still runs before 'b'.
    // Replaced callbacks are thus kept in the order in which they were handed over.
    const std::vector<std::pair<char, std::string>> expected{
        {'e', frameOf(earlier)}, {'a', frameOf(second)}, {'b', frameOf(second)}, {'d', frameOf(earlier)}};
    EXPECT_EQ(seen, expected);
}

TEST_F(SaveFile, AFailedSaveKeepsItsAfterWriteUntilALaterWriteOfItOrItsReplacementSucceeds) {
    const std::string first = savePayload(1), second = savePayload(2), third = savePayload(3);
    // A folder at this path can't be opened as a file for writing, so each write fails at its
    // first step while the save itself stays as it was.
    const std::string blocker = path() + ".tmp"; // a folder where the temporary file goes
    std::mutex seenMutex;
    std::vector<std::pair<char, std::string>> seen; // which callback ran, and the file it found
    auto note = [&](char who) {
        return [&, who] {
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.emplace_back(who, onDisk());
        };
    };
    auto ran = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen.size();
    };
    {
        CFileRD file(kName);
        ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
        ASSERT_TRUE(file.Write_v2(first.data(), static_cast<int>(first.size()), note('a')));
        // Write_v2 only queues, so it returned true above; the failure becomes visible through
        // flush and lastWriteFailed.
        EXPECT_FALSE(file.flush()) << "a failed save reported as done";
        EXPECT_TRUE(file.lastWriteFailed());
        EXPECT_TRUE(file.hasPending()) << "the failed payload was dropped";
        // Replaces the payload that failed. The callback of the first save now waits for this one.
        ASSERT_TRUE(file.Write_v2(second.data(), static_cast<int>(second.size()), note('b')));
        EXPECT_FALSE(file.flush());
        EXPECT_EQ(ran(), 0u) << "a callback ran although its save is not on disk";
        EXPECT_EQ(onDisk(), "");

        // The folder goes: the writer's own retry gets the newest payload through, and both wait
        // no longer.
        ASSERT_EQ(::rmdir(blocker.c_str()), 0);
        // No further write or flush is called here, so only a retry by the writer thread can make
        // this come true.
        ASSERT_TRUE(waitUntil([&] { return ran() == 2; }, kWaitLimit));
        EXPECT_FALSE(file.lastWriteFailed());
        EXPECT_FALSE(file.hasPending());

        // Failing up to the end: the destructor's attempt is the last, and what waited goes then.
        ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
        ASSERT_TRUE(file.Write_v2(third.data(), static_cast<int>(third.size()), note('c')));
        EXPECT_FALSE(file.flush());
        EXPECT_EQ(ran(), 2u);
    }
    // 'c' runs although the third payload never reached the disk: it finds the second one. After
    // destruction, a callback that ran is therefore no proof that its save was stored.
    const std::vector<std::pair<char, std::string>> expected{
        {'a', frameOf(second)}, {'b', frameOf(second)}, {'c', frameOf(second)}};
    EXPECT_EQ(seen, expected);
}

TEST_F(SaveFile, AFullDiskKeepsTheSaveThereAndLeavesNoTemporaryFile) {
    SmallTmpfs disk;
    ASSERT_TRUE(disk.mounted()) << disk.error();
    // Has to come before save is constructed, so that its file and the temporary one lie on the
    // small disk.
    FileUtils::getInstance()->setWritablePath(disk.dir());
    const std::string previous = savePayload(4), next = savePayload(5);
    const std::string file = disk.dir() + kName;
    auto bytes = [&] {
        std::string out;
        FileUtils::readFile(file, out);
        return out;
    };
    // Set on the writer thread and read here, hence atomic; it is declared outside the block so
    // that it outlives save.
    std::atomic<bool> released{false};
    {
        CFileRD save(kName);
        ASSERT_TRUE(save.Write(previous.data(), static_cast<int>(previous.size())));
        ASSERT_TRUE(disk.fill());
        ASSERT_TRUE(save.Write_v2(next.data(), static_cast<int>(next.size()), [&] { released = true; }));
        // The new save does not fit, so the flush reports failure, the callback stays unrun and
        // the previous save is still whole.
        EXPECT_FALSE(save.flush());
        EXPECT_FALSE(released.load());
        EXPECT_EQ(bytes(), frameOf(previous));
        struct stat info {};
        EXPECT_NE(::stat((file + ".tmp").c_str(), &info), 0) << "the temporary file stayed behind";

        // With room again, the writer's own retry stores the waiting payload; the test does not
        // save a second time.
        disk.unfill();
        ASSERT_TRUE(waitUntil([&] { return released.load(); }, kWaitLimit));
        EXPECT_EQ(bytes(), frameOf(next));
    }
    FileUtils::getInstance()->setWritablePath(dir());
}

TEST_F(SaveFile, WriterThreadLivesFromFirstSaveToDestructionWhichWritesThePendingSave) {
    std::thread([] {}).join(); // a sanitizer may start its own helper thread with the first thread
    const size_t before = threadCount();
    const std::string warm = savePayload(1), last = savePayload(2);
    {
        CFileRD file(kName);
        // A file that is only constructed costs no thread. The first Write_v2 adds exactly one,
        // and it already exists when the call returns.
        EXPECT_EQ(threadCount(), before);
        ASSERT_TRUE(file.Write_v2(warm.data(), static_cast<int>(warm.size())));
        EXPECT_EQ(threadCount(), before + 1);
        ASSERT_TRUE(waitUntil([&] { return file.writeCount() == 1; }, kWaitLimit));
        // The last save may still be pending when the file goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(file.Write_v2(last.data(), static_cast<int>(last.size())));
    }
    // The count is back as soon as the block ends, so the destructor waits for the thread to
    // finish instead of leaving it running.
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(onDisk(), frameOf(last));
    // Destruction with nothing pending writes nothing.
    { CFileRD idle(kName); }
    EXPECT_EQ(onDisk(), frameOf(last));
}

TEST_F(SaveFile, ReadersNeverSeeAMixOfTwoSaves) {
    // Two objects on one file (an old play screen and its successor) and a background writer,
    // all writing while a third object reads.
    CFileRD seed(kName);
    // Gives the reader a complete save before the first read; the empty file made by the
    // constructor would count as a failed one.
    ASSERT_TRUE(seed.Write(savePayload(0).data(), static_cast<int>(savePayload(0).size())));
    std::atomic<bool> stop{false};
    std::atomic<unsigned> writes[2] = {0, 0};
    auto writer = [&](unsigned which) {
        CFileRD file(kName);
        for (unsigned i = 1; !stop.load(); ++i) {
            // Each writer has its own range of numbers: 100001 and up, 200001 and up, and 300001
            // and up for the background one. A bad payload in the message therefore names the
            // writer it came from.
            const std::string p = savePayload((which + 1) * 100000u + i);
            file.Write(p.data(), static_cast<int>(p.size()));
            writes[which].fetch_add(1);
        }
    };
    std::thread a(writer, 0u), b(writer, 1u);
    CFileRD background(kName);
    CFileRD reader(kName);
    std::string bad;
    // Three writers take turns on one temporary file (the background one now writes at once): on a
    // loaded machine 400 turns of the other two take a while.
    const auto end = std::chrono::steady_clock::now() + 4 * kWaitLimit;
    // Goes on for at least 300 reads and until both writers have had 200 turns, but stops at the
    // first bad read or after 4 * 5 = 20 seconds. Running out of time with fewer than 400 turns in
    // total fails the last check.
    for (unsigned i = 1; bad.empty() && std::chrono::steady_clock::now() < end &&
                         (i <= 300 || writes[0].load() < 200 || writes[1].load() < 200);
         ++i) {
        const std::string p = savePayload(300000u + i);
        background.Write_v2(p.data(), static_cast<int>(p.size()));
        ReadResult r = readSave(reader);
        if (!r.ok || !isSavePayload(r.payload)) {
            bad = "read " + std::to_string(i) + (r.ok ? ": " : " failed: ") + r.payload.substr(0, 40);
        }
    }
    // The writers loop until they see this, so it has to be set before the joins.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(bad, "");
    EXPECT_GE(writes[0].load() + writes[1].load(), 400u);
}

TEST_F(SaveFile, WriterKilledAtAnyMomentLeavesTheLastCompleteSave) {
    // Kills are spread over a few write durations of this machine's storage.
    auto oneWrite = std::chrono::steady_clock::duration::zero();
    {
        CFileRD file(kName);
        for (unsigned i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(file.Write(savePayload(i).data(), static_cast<int>(savePayload(i).size())));
            oneWrite = std::max(oneWrite, std::chrono::steady_clock::now() - start);
        }
    }
    // Delays range over four times the slowest of three writes plus 500 microseconds: 250 for a
    // write gives a range of 1500. The extra part keeps the divisor below from being 0.
    const auto spreadUs = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::microseconds>(4 * oneWrite).count() + 500);
    const std::string tempPath = path() + ".tmp";
    unsigned changed = 0, midWrite = 0;
    std::string last = savePayload(2);
    for (unsigned round = 1; round <= 150; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes without end and never returns into the test; only the kill stops
            // it. Each round has its own 1000 numbers, so round 3 writes 3000 to 3999 and its
            // saves differ from those of other rounds.
            CFileRD file(kName);
            for (unsigned k = 0;; ++k) {
                const std::string p = savePayload(round * 1000 + k % 1000);
                file.Write(p.data(), static_cast<int>(p.size()));
            }
        }
        // The multiplier scatters the delays in a fixed sequence: with a range of 1500, round 1
        // waits 419 microseconds and round 2 waits 838. The kernel drops a dead process's lock, so
        // the next writer is not held up by it.
        std::this_thread::sleep_for(std::chrono::microseconds((round * 7919u) % spreadUs));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The temporary file exists from the start of a write until its rename.
        midWrite += FileUtils::getInstance()->isFileExist(tempPath);
        // Has to succeed after each kill: a writer stopped before its rename leaves the older
        // save, one stopped after it the newer.
        ReadResult r = readFresh();
        ASSERT_TRUE(r.ok) << "round " << round;
        ASSERT_TRUE(isSavePayload(r.payload)) << "round " << round << ": " << r.payload.substr(0, 40);
        changed += r.payload != last;
        last = r.payload;
    }
    // The kills did land in the middle of writes, and between them saves were completed.
    EXPECT_GT(midWrite, 10u);
    // Guards against a run that proves nothing because the children were killed before they had
    // completed a save.
    EXPECT_GT(changed, 10u);
    // Nothing accumulates: at most the temporary file is left next to the save.
    size_t entries = 0;
    if (DIR* d = ::opendir(dir().c_str())) {
        while (dirent* e = ::readdir(d)) {
            entries += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    // A leftover temporary file is reused by the next writer under the same name, so 150 kills
    // leave no more than one.
    EXPECT_LE(entries, 2u);
}

TEST_F(SaveFile, WriteCutShortAtAnyByteKeepsThePreviousSave) {
    const std::string previous = savePayload(4), next = savePayload(5);
    {
        CFileRD file(kName);
        ASSERT_TRUE(file.Write(previous.data(), static_cast<int>(previous.size())));
    }
    // The payload of save 5 is 713 bytes long, which makes a frame of 721, so the loop below tries
    // limits 0 to 720, one child for each.
    const size_t frameSize = frameOf(next).size();
    ASSERT_GT(next.size(), previous.size());
    // The file-size limit makes the write fail after `limit` bytes, as a full disk would.
    for (size_t limit = 0; limit < frameSize; ++limit) {
        SCOPED_TRACE(limit);
        int status = inChild([&] {
            // Crossing the limit raises SIGXFSZ, which would end the process by default. When it
            // is ignored, the write call fails with an error that CFileRD has to notice.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            CFileRD file(kName);
            // Returns 1 when Write claims success, so the expected 0 means a reported failure. A
            // child that crashed gives -1 and fails the check too.
            return file.Write(next.data(), static_cast<int>(next.size())) ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << "the cut write was reported as done";
        ReadResult r = readFresh();
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.payload, previous);
    }
    // The counterpart: with room for exactly the 721 bytes of the frame the write succeeds. This
    // shows that the limit caused the failures above, and that no file needs to grow beyond its
    // frame. SIGXFSZ is not ignored here, so one byte more would end the child and give -1.
    EXPECT_EQ(inChild([&] {
                  rlimit lim{static_cast<rlim_t>(frameSize), static_cast<rlim_t>(frameSize)};
                  ::setrlimit(RLIMIT_FSIZE, &lim);
                  CFileRD file(kName);
                  return file.Write(next.data(), static_cast<int>(next.size())) ? 1 : 0;
              }),
              1);
    EXPECT_EQ(readFresh().payload, next);
}

// tapfold-rankd: the ranking service of the game. Parses the command line, opens the store,
// serves until SIGINT or SIGTERM, then lets the requests in flight finish and closes the store.
#include "DBTDeploySettings.h"
#include "PubCore.h"
#include "RankServer.h"
#include "StoreLock.h"
#include "SqliteRankStore.h"
#include "StoreUrl.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace rankd;

namespace {

// For a command line that cannot be used. kExitStartFailed is for one that was understood but
// whose backup, lock, store or server then failed.
constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 1;
constexpr int kMaxThreads = 64;
constexpr int kMaxConnectionsLimit = 100000;
constexpr int kReservedDescriptors = 64; // store, log, listeners, the store's own files
// glibc gives a thread that finds the arenas busy an arena of its own, up to eight per core, and
// each such arena keeps the free memory at its top for itself. With tens of store threads the
// resident size then creeps up for as long as the service runs while its heap stays the same
// size. A few shared arenas (each thread's own cache still takes most small blocks without a
// lock) and free pages handed back now and then keep it flat.
constexpr int kMallocArenas = 4;
// Also the timeout of the signal wait in main(), so the trimming needs no thread of its own.
constexpr time_t kMallocTrimSeconds = 10;

const char* kUsage =
    "usage: tapfold-rankd [--listen HOST:PORT] [--store URL] [--mask HEX] [--game-id N]\n"
    "                     [--max-conn N] [--max-conn-per-ip N] [--threads N] [--store-threads N]\n"
    "                     [--deadline-ms N] [--first-byte-ms N] [--status-interval-s N]\n"
    "                     [--register-burst N] [--register-per-min N] [--max-tables N]\n"
    "                     [--listen-ws HOST:PORT] [--ws-origin LIST] [--trusted-proxy LIST]\n"
    "                     [--metrics HOST:PORT] [--redis-wait N]\n"
    "       tapfold-rankd backup --store sqlite:PATH --to FILE\n"
    "  --store sqlite:PATH (default sqlite:tapfold-rankd.db), redis://HOST:PORT[/DB] or\n"
    "          redis-cluster://HOST:PORT[,HOST:PORT...]\n"
    "  --redis-wait N: replicas that must hold a write before it is answered (default 1 on a\n"
    "          cluster, 0 on one server)\n"
    "  --max-tables N: score tables uploads may make per game (default 1000; 0: no cap)\n"
    "  LIST: comma-separated\n"
    "  backup: copies the SQLite file while the service runs on it\n";

// Returns the exit code, so that a caller can leave with `return usage(...)`.
int usage(const std::string& why) {
    std::fprintf(stderr, "tapfold-rankd: %s\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

// Writes *out only on success. The bounds are ints, so the cast cannot lose anything.
bool parseCount(const char* text, int min, int max, int* out) {
    long long v = 0;
    if (!text || !pubcore::parseIntStrict(text, min, max, v)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Empty items are dropped: "a,,b," gives "a" and "b", and an empty text gives an empty list.
// Blanks around an item stay part of it.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        // The end of the text counts as a comma, so the last item is cut like the others; start
        // then becomes size() + 1 and the loop ends.
        if (comma == std::string::npos) {
            comma = text.size();
        }
        if (comma > start) {
            out.push_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return out;
}

// Declared ahead because parseListen() calls it before its definition below.
bool parseHostPort(const std::string& text, std::string* host, uint16_t* port);

bool parseListen(const std::string& text, RankServerOptions* o) {
    return parseHostPort(text, &o->host, &o->port);
}

// The open-file limit raised to its hard limit; the connection cap must fit below it.
int openFileLimit() {
    rlimit r{};
    // When the limit cannot be read, 1024 is assumed, which leaves 960 connections after the
    // reserved descriptors.
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
        return 1024;
    }
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        // r changes only if the raise succeeded, so the result is the limit really in force and
        // not the one wished for.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            r = raised;
        }
    }
    // "Unlimited" is a huge unsigned number that does not fit an int. The clamp to 200000 avoids
    // that and still leaves room for the largest --max-conn once the reserved descriptors are
    // taken off.
    return r.rlim_cur > static_cast<rlim_t>(kMaxConnectionsLimit) * 2 ? kMaxConnectionsLimit * 2
                                                                       : static_cast<int>(r.rlim_cur);
}

// Unlike the parser for store URLs, this one needs a colon and a host before it, and takes port 0.
// Both outputs are written after the last check, so a refused text changes neither.
bool parseHostPort(const std::string& text, std::string* host, uint16_t* outPort) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    uint16_t port = 0;
    std::string portText = text.substr(colon + 1);
    // Port 0 is let through before ParsePort() sees it: binding to it has the system pick a free
    // port, and main() prints the one the server reports.
    if (portText == "0") {
        port = 0;
    } else if (!DBT_CLIENT_LIB::ParsePort(portText.c_str(), &port)) {
        return false;
    }
    *host = text.substr(0, colon);
    *outPort = port;
    return true;
}

// tapfold-rankd backup --store sqlite:PATH --to FILE
int backup(int argc, char** argv) {
    std::string storeText;
    std::string to;
    // Starts at 2, past the program name and the word "backup". Each option takes a value, so the
    // test for a missing value can come before the name is looked at.
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            return usage("missing value for " + opt);
        }
        if (opt == "--store") {
            storeText = argv[++i];
        } else if (opt == "--to") {
            to = argv[++i];
        } else {
            return usage("unknown backup option " + opt);
        }
    }
    StoreUrl url;
    std::string error;
    // No default store here: the source must be named, even when it is the file the service would
    // use by itself.
    if (storeText.empty() || to.empty()) {
        return usage("backup needs --store sqlite:PATH and --to FILE");
    }
    if (!StoreUrl::parse(storeText, &url, &error)) {
        return usage(error);
    }
    if (url.kind != StoreUrl::Kind::Sqlite) {
        return usage("backup copies a sqlite: store only");
    }
    // Reached without going through the StoreLock that main() takes for the service, so a running
    // service on the same file does not stop the copy there. A failed copy exits with 1, while the
    // mistakes above exit with 2.
    if (!SqliteRankStore::backup(url.path, to, &error)) {
        std::fprintf(stderr, "tapfold-rankd: %s\n", error.c_str());
        return kExitStartFailed;
    }
    std::fprintf(stderr, "tapfold-rankd: copied %s to %s\n", storeText.c_str(), to.c_str());
    return 0;
}

} // namespace

// The order of the steps matters: allocator settings, options, signal mask, connection cap, lock,
// store, server. Shutdown goes the other way, server first and lock last, because the server uses
// the store by reference and the lock covers the SQLite file for as long as the store has it open.
int main(int argc, char** argv) {
    // Known only as the first argument; anywhere else "backup" is taken for an unknown option or
    // for the value of one.
    if (argc > 1 && std::strcmp(argv[1], "backup") == 0) {
        return backup(argc, argv);
    }
    // Before any thread; an operator's own MALLOC_ARENA_MAX (or glibc tunable) is kept.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!std::getenv("MALLOC_ARENA_MAX") && !(tunables && std::strstr(tunables, "glibc.malloc.arena_max"))) {
        mallopt(M_ARENA_MAX, kMallocArenas);
    }
    RankServerOptions options;
    options.mask = DBT_CLIENT_LIB::DBTDeploySettings::kDefaultMask;
    options.gameId = DBT_CLIENT_LIB::DBTDeploySettings::kDefaultGameId;
    options.port = DBT_CLIENT_LIB::DBTDeploySettings::kDefaultPort;
    std::string storeText = StoreUrl::kDefault;
    // Lets the lowering of the cap below be reported only to an operator who asked for a number.
    bool capGiven = false;
    // -1 passes through to openStore(), which then chooses by the kind of store.
    int redisWait = -1;

    // Options come in pairs of name and value. One given twice keeps its last value, and the first
    // bad one ends the program before anything is opened.
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // Must come before the test for a missing value, since help has none.
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            return usage("missing value for " + opt);
        }
        // Takes the next argument whatever it looks like, so one starting with "--" is still a
        // value.
        const char* value = argv[++i];
        // Holds a number that needs another unit or type before it goes into the options.
        int n = 0;
        if (opt == "--listen") {
            if (!parseListen(value, &options)) {
                return usage("bad --listen " + std::string(value));
            }
        } else if (opt == "--store") {
            storeText = value;
        } else if (opt == "--mask") {
            std::string hex = value;
            // The mask is read as hexadecimal with or without a prefix: "1F" and "0x1F" both reach
            // ParseMask() as "0x1F".
            if (hex.compare(0, 2, "0x") != 0 && hex.compare(0, 2, "0X") != 0) {
                hex = "0x" + hex;
            }
            if (!DBT_CLIENT_LIB::ParseMask(hex.c_str(), &options.mask)) {
                return usage("bad --mask " + std::string(value));
            }
        } else if (opt == "--game-id") {
            if (!DBT_CLIENT_LIB::ParseGameId(value, &options.gameId)) {
                return usage("bad --game-id " + std::string(value));
            }
        } else if (opt == "--max-conn") {
            if (!parseCount(value, 1, kMaxConnectionsLimit, &options.maxConnections)) {
                return usage("bad --max-conn " + std::string(value));
            }
            capGiven = true;
        } else if (opt == "--max-conn-per-ip") {
            if (!parseCount(value, 0, kMaxConnectionsLimit, &options.maxConnPerIp)) {
                return usage("bad --max-conn-per-ip " + std::string(value));
            }
        } else if (opt == "--store-threads") {
            if (!parseCount(value, 1, kMaxThreads, &options.storeThreads)) {
                return usage("bad --store-threads " + std::string(value));
            }
        } else if (opt == "--first-byte-ms") {
            if (!parseCount(value, 10, 600000, &options.firstByteMs)) {
                return usage("bad --first-byte-ms " + std::string(value));
            }
        } else if (opt == "--register-burst") {
            if (!parseCount(value, 0, 1000000, &options.registerBurst)) {
                return usage("bad --register-burst " + std::string(value));
            }
        } else if (opt == "--register-per-min") {
            if (!parseCount(value, 1, 1000000, &n)) {
                return usage("bad --register-per-min " + std::string(value));
            }
            // Divides by a double, so that small rates survive: 30 a minute is 0.5 a second, where
            // a whole-number division would give 0.
            options.registerPerSecond = n / 60.0;
        } else if (opt == "--max-tables") {
            if (!parseCount(value, 0, 100000000, &n)) {
                return usage("bad --max-tables " + std::string(value));
            }
            options.maxTables = n;
        } else if (opt == "--listen-ws") {
            if (!parseHostPort(value, &options.wsHost, &options.wsPort)) {
                return usage("bad --listen-ws " + std::string(value));
            }
        } else if (opt == "--ws-origin") {
            options.wsOrigins = splitList(value);
        } else if (opt == "--trusted-proxy") {
            options.trustedProxies = splitList(value);
        } else if (opt == "--metrics") {
            if (!parseHostPort(value, &options.metricsHost, &options.metricsPort)) {
                return usage("bad --metrics " + std::string(value));
            }
        } else if (opt == "--threads") {
            if (!parseCount(value, 1, kMaxThreads, &options.threads)) {
                return usage("bad --threads " + std::string(value));
            }
        } else if (opt == "--deadline-ms") {
            if (!parseCount(value, 10, 600000, &options.deadlineMs)) {
                return usage("bad --deadline-ms " + std::string(value));
            }
        } else if (opt == "--redis-wait") {
            if (!parseCount(value, 0, 16, &redisWait)) {
                return usage("bad --redis-wait " + std::string(value));
            }
        } else if (opt == "--status-interval-s") {
            if (!parseCount(value, 1, 86400, &n)) {
                return usage("bad --status-interval-s " + std::string(value));
            }
            // The largest value, 86400 seconds, makes 86400000 ms, well inside an int.
            options.statusIntervalMs = n * 1000;
        } else {
            return usage("unknown option " + opt);
        }
    }

    StoreUrl url;
    std::string error;
    if (!StoreUrl::parse(storeText, &url, &error)) {
        return usage(error);
    }
    // Has to follow parse(), which replaces the whole StoreUrl and would put redisWait back to -1.
    url.redisWait = redisWait;
    // The signals are taken by this thread alone (sigtimedwait below); the server's threads inherit
    // the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must run before the store and the server are made, as a thread takes its mask from the one
    // that creates it. A signal that comes during the start stays pending until the wait below
    // picks it up.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed would otherwise end the process; ignored, the
    // write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Each connection is a descriptor: the cap fits under the open-file limit.
    const int descriptors = openFileLimit() - kReservedDescriptors;
    if (options.maxConnections > descriptors) {
        if (capGiven) {
            std::fprintf(stderr, "tapfold-rankd: --max-conn %d lowered to %d, the open-file limit\n",
                         options.maxConnections, descriptors);
        }
        // With a limit of 64 or less nothing is left after the reserve, or less than nothing; the
        // cap then stays at 1.
        options.maxConnections = descriptors > 1 ? descriptors : 1;
    }
    // One service per SQLite file: a second one says so and exits.
    std::unique_ptr<StoreLock> lock;
    if (url.kind == StoreUrl::Kind::Sqlite) {
        // Taken before the store is opened. The lock is also declared before the store, so on an
        // early return the store is destroyed first and the file is closed while still locked.
        lock = StoreLock::acquire(url.path, &error);
        if (!lock) {
            std::fprintf(stderr, "tapfold-rankd: %s\n", error.c_str());
            return kExitStartFailed;
        }
    }
    std::unique_ptr<RankStore> store = openStore(url, &error);
    if (!store) {
        std::fprintf(stderr, "tapfold-rankd: %s\n", error.c_str());
        return kExitStartFailed;
    }
    {
        // In a scope of its own, so that the server is gone before the store it refers to is
        // reset.
        RankServer server(*store, options);
        if (!server.start(&error)) {
            std::fprintf(stderr, "tapfold-rankd: %s\n", error.c_str());
            return kExitStartFailed;
        }
        std::fprintf(stderr,
                     "tapfold-rankd: listening on %s:%u, game id %d, store %s, %d threads, %d store threads, "
                     "cap %d (%d per address)\n",
                     options.host.c_str(), static_cast<unsigned>(server.port()), options.gameId,
                     store->describe().c_str(), options.threads, options.storeThreads, options.maxConnections,
                     options.maxConnPerIp);
        if (!options.wsHost.empty()) {
            std::fprintf(stderr, "tapfold-rankd: WebSocket on %s:%u path /rank\n", options.wsHost.c_str(),
                         static_cast<unsigned>(server.wsPort()));
        }
        if (!options.metricsHost.empty()) {
            std::fprintf(stderr, "tapfold-rankd: metrics on http://%s:%u/metrics\n", options.metricsHost.c_str(),
                         static_cast<unsigned>(server.metricsPort()));
        }
        std::fflush(stderr);
        int sig = -1;
        const timespec trimEvery{kMallocTrimSeconds, 0};
        // sigtimedwait() gives the signal's number, or -1 with EAGAIN when the ten seconds pass
        // without one. Any other failure, such as EINTR, just waits again without a trim.
        while (sig != SIGINT && sig != SIGTERM) {
            sig = sigtimedwait(&stopSignals, nullptr, &trimEvery);
            if (sig < 0 && errno == EAGAIN) {
                malloc_trim(0);
            }
        }
        std::fprintf(stderr, "tapfold-rankd: %s, finishing the requests in flight\n",
                     sig == SIGINT ? "SIGINT" : "SIGTERM");
        server.stop();
    }
    // The store closes before the lock is released, so a service started next does not get the
    // lock while this one still has the file open. For Redis the lock is null and its reset does
    // nothing.
    store.reset();
    lock.reset();
    std::fprintf(stderr, "tapfold-rankd: stopped\n");
    return 0;
}

// tapfold-rank: a command-line client of the ranking service for whoever runs it and for our
// tests. Direct commands run one exchange through the command set; "best" and "ranking" take
// the game's own path (identity, worker, local store). One JSON object per line on stdout.
// Exit: 0 success, 1 the service answered with a failure code, 2 no valid exchange.
#include "CCmdManager.h"
#include "CGameBaseInfo.h"
#include "CNetOper.h"
#include "DBTDeploySettings.h"
#include "FileUtils.h"
#include "HostMethods.h"
#include "JavaBridge.h"
#include "Log.h"
#include "PubCore.h"
#include "SettingsStore.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {

// main() takes settings from the environment, lets command-line options override them, installs
// them and hands the remaining words to one of two paths. runDirect() makes one call on a
// CCmdManager with the ids given as arguments. runGamePath() starts the background worker, queues
// a command, waits, and builds its report from the outcomes the worker passes to an observer, from
// its result list and from the local database. Both fill a ReportLine that prints only on emit(),
// so a path that ends in usage() leaves stdout empty. Both turn service codes into exit codes
// through exitFor().
constexpr int kExitOk = 0;
constexpr int kExitServiceCode = 1;
constexpr int kExitNoExchange = 2;
// How long "ranking" waits for rows when --wait is not given.
constexpr int kDefaultWaitSeconds = 10;
constexpr int kIdleWaitSeconds = 60; // registration and upload, each within the transport's limits
constexpr auto kPollStep = std::chrono::milliseconds(10);

const char* kUsage = "usage: tapfold-rank [--host H] [--port P] [--mask M] [--game-id G] COMMAND ...\n"
                     "  create DEVICE\n"
                     "  rename DEVICE USERID NAME\n"
                     "  set DEVICE USERID KEY VALUE FLAG [KEY VALUE FLAG ...]\n"
                     "  around DEVICE USERID KEY\n"
                     "  --dir DIR --device ID best MODE VALUE\n"
                     "  --dir DIR --device ID ranking MODE [--wait SECONDS]\n";

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// What main() gathers for both paths. args holds the words that are not options, with the command
// itself at index 0.
struct Options {
    DBTDeploySettings deploy;
    std::string dir;
    std::string device;
    int waitSeconds = kDefaultWaitSeconds;
    std::vector<std::string> args;
};

// Writes to stderr, so stdout carries nothing but JSON, and returns the exit code so that a caller
// can refuse with a single return statement.
int usage(const std::string& why) {
    std::fprintf(stderr, "tapfold-rank: %s\n%s", why.c_str(), kUsage);
    return kExitNoExchange;
}

// On failure *out keeps its value. The limits passed to the parser are what make the narrowing
// cast below lossless.
bool parseInt(const std::string& text, int* out) {
    long long v = 0;
    if (!pubcore::parseIntStrict(text, INT32_MIN, INT32_MAX, v)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// One JSON object on its own line of stdout, opened with the command's name.
class ReportLine {
public:
    explicit ReportLine(const std::string& cmd) : m_writer(m_buf) {
        m_writer.StartObject();
        m_writer.Key("command");
        m_writer.String(cmd.c_str());
    }
    [[nodiscard]] Writer& writer() { return m_writer; }
    // Closes the object and prints the line.
    void emit() {
        m_writer.EndObject();
        // The writer escapes control characters inside strings, so a name with a newline in it
        // cannot break the one-line format.
        std::printf("%s\n", m_buf.GetString());
        // Flushed at once so that a reader on a pipe gets the line before the worker is shut down.
        std::fflush(stdout);
    }

private:
    // Must stay declared before m_writer, which is constructed on this buffer and keeps writing to
    // it.
    rapidjson::StringBuffer m_buf;
    Writer m_writer;
};

int exitFor(eErrCode rc) {
    if (rc == ERR_SUCCESS) {
        return kExitOk;
    }
    // These two codes mean that no valid exchange took place; any other failure counts as the
    // service's own answer.
    return rc == ERR_EXCHANGE_FAILED || rc == ERR_INVALID_PARAM ? kExitNoExchange : kExitServiceCode;
}

// Starts with a key, so the writer must be inside an open object. An empty list gives an empty
// array. runGamePath() passes a list of _cmd_res_my_position, which compiles only while both names
// mean the same type.
void writeRows(Writer& w, const std::list<SPointSearchMyPostionResult>& rows) {
    w.Key("rows");
    w.StartArray();
    for (const auto& r : rows) {
        w.StartObject();
        w.Key("user_id");
        w.Int(r.userId);
        w.Key("score");
        w.Int(r.score);
        w.Key("name");
        w.String(r.name);
        w.Key("position");
        w.Int(r.position);
        w.EndObject();
    }
    w.EndArray();
}

// The game id, device id and user id of every record but the registration's.
template <typename Param>
void fillIdentity(Param& p, const Options& o, const std::string& device, int userId) {
    p.gameId = o.deploy.gameId;
    // Callers check fitsDevice() first, so the whole id fits together with its terminator.
    CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
    p.userId = userId;
}

bool fitsDevice(const std::string& device) {
    // Strictly less, to leave room for the terminating zero.
    return !device.empty() && device.size() < DEVICE_ID_SIZE;
}

// Each command block tests its own argument count, so a known command with the wrong number of
// words matches none of them and reaches the refusal at the end.
int runDirect(const Options& o) {
    const auto& a = o.args;
    const std::string& cmd = a[0];
    CCmdManager mgr;
    if (!mgr.init(o.deploy.serviceHost.c_str(), o.deploy.port)) {
        return usage("empty host");
    }
    ReportLine line(cmd);
    Writer& w = line.writer();
    int userId = 0;
    // "create" has only two words and skips this, leaving the user id at 0.
    if (a.size() >= 3 && !parseInt(a[2], &userId)) {
        return usage("USERID must be an integer");
    }
    if (a.size() < 2 || !fitsDevice(a[1])) {
        return usage("DEVICE must be 1 to 47 characters");
    }
    if (cmd == "create" && a.size() == 2) {
        SUserCreateParam p;
        p.gameId = o.deploy.gameId;
        CopyField(p.deviceId, DEVICE_ID_SIZE, a[1].c_str());
        // The call gives an id and no code, with 0 for failure. The reported code is therefore
        // chosen here, and "create" exits with 0 or 2 but not with 1.
        int id = mgr.CreateUser(p);
        w.Key("code");
        w.Int(id != 0 ? ERR_SUCCESS : ERR_EXCHANGE_FAILED);
        w.Key("user_id");
        w.Int(id);
        line.emit();
        return id != 0 ? kExitOk : kExitNoExchange;
    }
    if (cmd == "rename" && a.size() == 4) {
        SUserInfo p;
        fillIdentity(p, o, a[1], userId);
        CopyNameField(p.userName, USER_NAME_SIZE, a[3].c_str());
        eErrCode rc = mgr.ModifyUserName(p);
        w.Key("code");
        w.Int(rc);
        line.emit();
        return exitFor(rc);
    }
    // Three fixed words and then three per entry: 6 words make one entry and 9 make two, while 7
    // or 8 are refused.
    if (cmd == "set" && a.size() >= 6 && (a.size() - 3) % 3 == 0) {
        SPointSetParam p;
        fillIdentity(p, o, a[1], userId);
        for (size_t i = 3; i + 2 < a.size(); i += 3) {
            SPointPerTab t;
            CopyField(t.key, POINT_KEY_SIZE, a[i].c_str());
            // A bad entry returns before anything is sent, so a command line is never applied in
            // part.
            if (!parseInt(a[i + 1], &t.value) || a[i + 2].size() != 1) {
                return usage("each entry is KEY VALUE FLAG, FLAG one character");
            }
            t.flag = a[i + 2][0];
            p.points.push_back(t);
        }
        std::list<eErrCode> codes;
        eErrCode rc = mgr.SetMissionPoints(p, codes);
        w.Key("code");
        w.Int(rc);
        w.Key("entries");
        w.StartArray();
        bool entryFailed = false;
        for (eErrCode c : codes) {
            w.Int(c);
            entryFailed = entryFailed || c != ERR_SUCCESS;
        }
        w.EndArray();
        line.emit();
        // The call can succeed while the service refuses a single entry; that still exits with 1.
        // When the call itself failed, its own code decides.
        return rc == ERR_SUCCESS && entryFailed ? kExitServiceCode : exitFor(rc);
    }
    if (cmd == "around" && a.size() == 4) {
        SPointSearchMyPostion p;
        fillIdentity(p, o, a[1], userId);
        CopyField(p.key, SEARCH_KEY_SIZE, a[3].c_str());
        std::list<SPointSearchMyPostionResult> rows;
        eErrCode rc = mgr.SearchMyPostion(p, rows);
        w.Key("code");
        w.Int(rc);
        writeRows(w, rows);
        line.emit();
        return exitFor(rc);
    }
    return usage("wrong arguments for " + cmd);
}

// The best value the local store holds for a HurdleKey.
std::optional<int> storedBest(const std::string& key) {
    std::string path = FileUtils::getInstance()->getWritablePath() + CNetOper::kBestValueDb;
    sqlite3* db = nullptr;
    // Stays empty when the file cannot be opened, the query cannot be prepared or the key has no
    // row; callers report all three as null.
    std::optional<int> best;
    // Read-only, so looking for a value does not create a database that is not there yet.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT BestValue FROM NetBestValue WHERE HurdleKey=?", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) {
                best = sqlite3_column_int(s, 0);
            }
        }
        // The statement must be finalized before the close, which would otherwise be refused as
        // busy. Finalizing a null statement does nothing.
        sqlite3_finalize(s);
    }
    // Needed after a failed open too, since SQLite may still have allocated the handle.
    sqlite3_close(db);
    return best;
}

// The condition is tested before the clock, so a wait of 0 seconds still checks once. The
// condition runs on the calling thread and may have effects, as the one that collects ranking rows
// does.
bool waitFor(int seconds, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

int runGamePath(const Options& o) {
    const auto& a = o.args;
    const std::string& cmd = a[0];
    int mode = 0;
    int value = 0;
    // The word count is tested first, which keeps the indexes after it in range.
    bool best = cmd == "best" && a.size() == 3 && parseInt(a[1], &mode) && parseInt(a[2], &value);
    bool ranking = cmd == "ranking" && a.size() == 2 && parseInt(a[1], &mode);
    if (!best && !ranking) {
        return usage("wrong arguments for " + cmd);
    }
    if (o.dir.empty() || !fitsDevice(o.device)) {
        return usage(cmd + " needs --dir DIR and --device ID (1 to 47 characters)");
    }
    // The log stays quiet unless the variable is set; an empty value counts as set.
    tflog::setQuiet(std::getenv("TAPFOLD_RANK_LOG") == nullptr);
    // storedBest() appends the file name directly to this path, so it has to end in a slash:
    // "data" becomes "data/".
    FileUtils::getInstance()->setWritablePath(o.dir.back() == '/' ? o.dir : o.dir + "/");
    SettingsStore::getInstance()->reload();
    std::string device = o.device;
    // Registered before the start below, so that the id is there when the game's code asks for it.
    // The lambda owns a copy because it stays registered after this function returns.
    JavaBridge::getInstance()->registerMethod(hostjava::kUserAppClass, "getDeviceId", hostjava::kSigBoolStr,
                                              [device](const JavaArgs&) { return JavaValue(device); });

    std::mutex outcomeMutex; // guards the outcomes, written on the worker thread
    std::vector<NetOperOutcome> outcomes;
    CNetOper* worker = CNetOper::GetInstance();
    // The observer refers to local variables of this function, so the worker has to be shut down
    // before they go away.
    worker->SetOutcomeObserver([&](const NetOperOutcome& out) {
        std::lock_guard<std::mutex> lock(outcomeMutex);
        outcomes.push_back(out);
    });
    // The worker's last outcome of one kind of command, if it ran one.
    auto lastOutcome = [&](int cmd) {
        // Returns a copy made under the lock, so the caller can read it while the worker goes on
        // adding outcomes.
        std::optional<NetOperOutcome> found;
        std::lock_guard<std::mutex> lock(outcomeMutex);
        for (const auto& out : outcomes) {
            if (out.cmd == cmd) {
                // Overwritten on each match, so the latest outcome of that kind remains.
                found = out;
            }
        }
        return found;
    };
    CGameBaseInfo::Start(o.deploy.serviceHost.c_str(), o.deploy.port, o.deploy.gameId);
    if (!worker->IsRunning()) {
        return usage("empty host");
    }

    ReportLine line(cmd);
    Writer& w = line.writer();
    w.Key("mode");
    w.Int(mode);
    int exitCode = kExitNoExchange;
    if (best) {
        // Built from the same mode, 0 and "rank" as the entry below: mode 2 gives "2_0_rank". If
        // the two differ, the stored values reported belong to another record.
        std::string key = std::to_string(mode) + "_0_rank";
        // Has to be read before the command is queued, because the worker may change the store
        // from then on.
        std::optional<int> before = storedBest(key);
        _best_value entry{mode, 0, value, "rank", '1'};
        int status = CGameBaseInfo::SendCmdForSetBestValue(&entry, 1);
        // A timeout does not end the command: the report is still printed, with "idle" false and
        // whatever outcome has arrived.
        bool idle = waitFor(kIdleWaitSeconds, [&] { return worker->IsIdle(); });
        std::optional<int> after = storedBest(key);
        std::optional<NetOperOutcome> upload = lastOutcome(NET_OPER_SET_BESTVALUE);
        w.Key("value");
        w.Int(value);
        w.Key("status");
        w.Int(status);
        w.Key("user_id");
        w.Int(CGameBaseInfo::GetGameFlag());
        w.Key("sent");
        w.Bool(upload && upload->sent);
        // The exchange's code, else the first entry the service refused; then each entry's own.
        int32_t code = upload ? upload->result : 0;
        // With a successful exchange and entry codes of success, then X, then Y, the reported code
        // is X. A failed exchange keeps its own code.
        if (upload && code == ERR_SUCCESS) {
            for (int32_t c : upload->codes) {
                if (c != ERR_SUCCESS) {
                    code = c;
                    break;
                }
            }
        }
        w.Key("code");
        // Null when no upload was recorded, so that the 0 held in code is not read as an answer.
        upload ? w.Int(code) : w.Null();
        w.Key("codes");
        w.StartArray();
        if (upload) {
            for (int32_t c : upload->codes) {
                w.Int(c);
            }
        }
        w.EndArray();
        w.Key("stored_before");
        before ? w.Int(*before) : w.Null();
        w.Key("stored");
        after ? w.Int(*after) : w.Null();
        w.Key("idle");
        w.Bool(idle);
        if (upload) {
            // An upload outcome that sent nothing counts as success. Without any upload outcome
            // the exit code stays at 2.
            exitCode = upload->sent ? exitFor(static_cast<eErrCode>(code)) : kExitOk;
        }
    } else {
        int status = CGameBaseInfo::SendCmdForGetMyPostion(mode, 0, "rank");
        std::list<_cmd_res_my_position> rows;
        waitFor(o.waitSeconds, [&] {
            worker->LockResult();
            // rows is empty on every pass, since the wait ends as soon as it is not, so the swap
            // takes the worker's rows and leaves it an empty list. The sizes are cleared under the
            // same lock to stay in step with the rows.
            rows.swap(worker->GetResultMyPosition());
            worker->GetResultAnswerSizes().clear();
            worker->UnlockResult();
            // If no rows come, the whole wait runs out; the outcome read below then tells whether
            // a search was made and with what code.
            return !rows.empty();
        });
        std::optional<NetOperOutcome> search = lastOutcome(NET_OPER_GET_MY_POSITION);
        w.Key("status");
        w.Int(status);
        w.Key("user_id");
        w.Int(CGameBaseInfo::GetGameFlag());
        w.Key("code");
        search ? w.Int(search->result) : w.Null();
        writeRows(w, rows);
        if (search) {
            exitCode = exitFor(static_cast<eErrCode>(search->result));
        }
    }
    line.emit();
    // Comes after the report and before the return, while the mutex and the outcomes used by the
    // observer still exist.
    worker->Shutdown();
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::string rejected;
    // The built-in settings come first, then the environment, then the options below. A bad
    // environment value is refused even if an option would have replaced it.
    o.deploy = LoadDeploySettingsFromEnv(GetDeploySettings(), &rejected);
    if (!rejected.empty()) {
        return usage("bad environment value in " + rejected);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that lacks its value matches none of the named branches and is refused as
        // unknown. Options may stand before or after the command's words.
        bool hasValue = i + 1 < argc;
        const char* v = hasValue ? argv[i + 1] : nullptr;
        if (arg == "--host" && hasValue) {
            o.deploy.serviceHost = v;
        } else if (arg == "--port" && hasValue) {
            if (!ParsePort(v, &o.deploy.port)) {
                return usage("bad --port");
            }
        } else if (arg == "--mask" && hasValue) {
            if (!ParseMask(v, &o.deploy.mask)) {
                return usage("bad --mask");
            }
        } else if (arg == "--game-id" && hasValue) {
            if (!ParseGameId(v, &o.deploy.gameId)) {
                return usage("bad --game-id");
            }
        } else if (arg == "--dir" && hasValue) {
            o.dir = v;
        } else if (arg == "--device" && hasValue) {
            o.device = v;
        } else if (arg == "--wait" && hasValue) {
            // Zero is allowed and means a single look at the results.
            if (!parseInt(v, &o.waitSeconds) || o.waitSeconds < 0) {
                return usage("bad --wait");
            }
        } else if (arg.rfind("--", 0) == 0) {
            return usage("unknown option " + arg);
        } else {
            // Only words that begin with two dashes are options, so a negative number such as -5
            // arrives here as an argument. The continue skips the extra step that passes over an
            // option's value.
            o.args.push_back(arg);
            continue;
        }
        ++i;
    }
    if (o.args.empty()) {
        return usage("no command");
    }
    // Must come before either path. Host, port and game id are also handed on directly, but the
    // mask reaches the library only through these settings.
    if (!SetDeploySettings(o.deploy)) {
        return usage("bad fallback address");
    }
    const std::string& cmd = o.args[0];
    if (cmd == "create" || cmd == "rename" || cmd == "set" || cmd == "around") {
        return runDirect(o);
    }
    if (cmd == "best" || cmd == "ranking") {
        return runGamePath(o);
    }
    return usage("unknown command " + cmd);
}

// The service side of the command protocol: one decoded request frame in, one decoded reply
// frame out (or none), with the reason when the request was refused. No sockets here.
#pragma once
#include "RankErrors.h"
#include "RankStore.h"

#include <functional>
#include <string>
#include <vector>

namespace rankd {

struct Handled {
    std::vector<char> reply; // decoded frame; empty: close without answering
    std::string refusal;     // empty when the request was served as asked
    bool needsStore = false; // from answerWithoutStore: the request is valid so far, the store decides
};

class RankProtocol {
public:
    RankProtocol(RankStore& store, int32_t gameId) : m_store(store), m_gameId(gameId) {}

    // An upload's new tables must pass `gate` (null: no cap, no budget).
    [[nodiscard]] Handled handle(const char* frame, int length, TableGate* gate = nullptr);
    // The answer when the request can be answered without the store (malformed, another game, a
    // bad name or key...): no store call is made. needsStore otherwise.
    [[nodiscard]] Handled answerWithoutStore(const char* frame, int length) const;
    // As answerWithoutStore, and also the answers a store that reads from memory gives without
    // waiting (rankings, uploads that store nothing); needsStore for everything else.
    [[nodiscard]] Handled answerFromMemory(const char* frame, int length);
    // The answer "storage failed" (13) for this request, in the shape its command answers with
    // (one code per entry for an upload): what a request whose store call is late gets.
    [[nodiscard]] static Handled storeFailed(const char* frame, int length, std::string why);
    // A ranking request answered through `channel`: true when started, and `done` then gets the
    // answer later on the channel's loop; false (nothing started) when it is no ranking that
    // passes answerWithoutStore or the channel cannot take it: handle() answers it then.
    bool startRanking(const char* frame, int length, RankChannel& channel, std::function<void(Handled)> done) const;

    // This game's score-table key, as the client formats it ("%d_%d_%d_%s"): canonical numbers
    // and a table name of printable ASCII without braces or spaces.
    [[nodiscard]] static bool isTableKey(const std::string& key, int32_t gameId);
    // A display name: valid UTF-8, 1 to 31 bytes, no control characters.
    [[nodiscard]] static bool isDisplayName(const std::string& name);

private:
    // The store is null for answerWithoutStore: each stops before its first store call. With
    // `memoryOnly` each stops before a call that may wait for storage.
    Handled dispatch(const char* frame, int length, RankStore* store, TableGate* gate, bool memoryOnly = false) const;
    Handled createUser(const char* body, int length, RankStore* store, bool memoryOnly) const;
    Handled modifyName(const char* body, int length, RankStore* store, bool memoryOnly) const;
    Handled setPoints(const char* body, int length, RankStore* store, TableGate* gate, bool memoryOnly) const;
    Handled searchPosition(const char* body, int length, RankStore* store) const;
    static Handled rankingAnswer(const std::vector<RankRow>& rows);

    RankStore& m_store;
    int32_t m_gameId;
};

} // namespace rankd

#include "SavePayload.h"

#include "GameItem.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {
// The highest level a standard game can be at: the first whose target is the int cap, plus the
// levels a paid retry passes without the target.
int standardLevelCap() {
    static const int cap = [] {
        int level = 1;
        while (getLevelScore(level) < std::numeric_limits<int32_t>::max()) {
            ++level;
        }
        return level + kRetryUsesPerGame;
    }();
    return cap;
}

// Modes whose passed level adds one HP.
bool hpGrowsWithLevel(const GAME_SET& mode) {
    return mode.kind == kGameKindClear && std::strcmp(mode.key, GAME_SET_MODE_CLEAR_3C.key) != 0;
}
} // namespace

bool SavePayload::reachableLevel(const GAME_SET& mode, int level) {
    return level >= 1 && (mode.kind != kGameKindStandard || level <= standardLevelCap());
}

bool SavePayload::reachable(const GAME_SET& mode, int level, int levelScore) const {
    // The score is not held to the level's start: the rule for a damaged save itself resumes a
    // level with score 0.
    if (!reachableLevel(mode, level) || levelScore < 0 || score < 0 || scorePre < 0 || scorePre > score) {
        return false;
    }
    const int64_t maxHp = static_cast<int64_t>(mode.startHp) + (hpGrowsWithLevel(mode) ? level - 1 : 0);
    return hp >= 0 && hpPre >= 0 && hp <= maxHp && hpPre <= maxHp;
}

SavePayload SavePayload::fresh(const GAME_SET& mode) {
    SavePayload payload;
    payload.hp = payload.hpPre = mode.startHp;
    return payload;
}

bool SavePayload::fromJson(const char* text, size_t size, const GAME_SET& mode, SavePayload& out) {
    out = fresh(mode);
    if (text == nullptr || size == 0) {
        return false; // no save; RapidJSON is never handed an empty text
    }
    rapidjson::Document doc;
    doc.Parse(text, size);
    if (doc.HasParseError() || !doc.IsObject()) {
        return false;
    }
    auto intOf = [&doc](const char* key, int defaultValue) {
        auto it = doc.FindMember(key);
        return it != doc.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : defaultValue;
    };
    auto textOf = [&doc](const char* key) {
        auto it = doc.FindMember(key);
        return it != doc.MemberEnd() && it->value.IsString()
                   ? std::string(it->value.GetString(), it->value.GetStringLength())
                   : std::string();
    };
    out.score = intOf(mode.keySaveScore, 0);
    out.scorePre = intOf(mode.keySaveScorePre, 0);
    out.position = textOf(mode.keySavePosition);
    out.positionPre = textOf(mode.keySavePositionPre);
    out.hp = intOf(mode.keySaveHP, mode.startHp);
    out.hpPre = intOf(mode.keySaveHPPre, mode.startHp);
    return true;
}

std::string SavePayload::toJson(const GAME_SET& mode) const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    auto text = [&w](const std::string& s) {
        w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    };
    w.StartObject();
    w.Key(mode.keySavePositionPre);
    text(positionPre);
    w.Key(mode.keySavePosition);
    text(position);
    w.Key(mode.keySaveScore);
    w.Int(score);
    w.Key(mode.keySaveScorePre);
    w.Int(scorePre);
    w.Key(mode.keySaveHP);
    w.Int(hp);
    w.Key(mode.keySaveHPPre);
    w.Int(hpPre);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

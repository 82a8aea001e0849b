/*
 * Holds the game's texts as global pointers that start empty and are pointed at string literals at
 * launch. The language is asked for once per fill, and one pass over the table sets the variables
 * to their Chinese or English column. A flag makes later fills return early, so a language change
 * while the game runs has no effect on them. The guide picture names are set by a separate
 * function that depends neither on the language nor on that flag.
 */
#include "LangDict.h"

#include "TanvoliCommon.h"

// Empty strings instead of null keep a text readable before the fill has run.
const char* Ln_StageStr = "";
const char* Ln_BestScoreStr = "";
const char* Ln_TargetScoreStr = "";
const char* Ln_CurrentScoreStr = "";
const char* Ln_ScoreTipStr = "";
const char* Ln_SuccessStr = "";
const char* Ln_Surplus = "";
const char* Ln_Reward = "";
const char* Ln_GameOverStr = "";
const char* Ln_GameOverStr2 = "";
const char* Ln_RewardGold = "";
const char* Ln_ItemPrice = "";
const char* Ln_NoGold = "";
const char* Ln_ChangeColor = "";
const char* Ln_StartUse = "";
const char* Ln_CantUseOnStart = "";
const char* Ln_CantUseRepeat = "";
const char* Ln_UseLucky = "";
const char* Ln_CantUseLucky = "";
const char* Ln_BeyondTimes = "";
const char* Ln_NoDestroy = "";
const char* Ln_EmptyNewName = "";
const char* Ln_Loading = "";
const char* Ln_RankOffline = "";
const char* Ln_RankRetry = "";
const char* Ln_Rank_MaxNewName = "";
const char* Ln_CannotSave = "";
const char* Ln_SettingsRestored = "";
const char* Ln_SettingsReset = "";

const char* gp_guide_clear_1 = "";
const char* gp_guide_clear_2 = "";
const char* gp_guide_standard_1 = "";
const char* gp_guide_standard_2 = "";

namespace {
// Holds the address of the global, not its value, so the fill loop can redirect the variable
// itself.
struct TextRow {
    const char** variable;
    const char* zh;
    const char* en;
};

// Both columns of a row must take the same format arguments in the same order, since callers pass
// one argument list whatever the language. Ln_Surplus, for example, takes two integers in both,
// the tiles left and then the points. A new text needs a row here, or its variable stays empty.
const TextRow kTexts[] = {
    {&Ln_StageStr, "关卡", "Level"},
    {&Ln_BestScoreStr, "最高分数", "BestScore"},
    {&Ln_TargetScoreStr, "目标分数", "TargetScore"},
    {&Ln_CurrentScoreStr, "当前分数", "Score"},
    {&Ln_ScoreTipStr, "%d连消%d分", "%d pets %d Points"},
    {&Ln_SuccessStr, "恭喜通关", "Complete"},
    {&Ln_Surplus, "剩余%d只萌宠，奖励%d分", "Surplus %d pets ,Reward %d Score"},
    {&Ln_Reward, "奖励%d分", "Reward %d Score"},
    {&Ln_GameOverStr, "很遗憾未达到目标分数", "Does not reach the target score"},
    {&Ln_GameOverStr2, "很遗憾未能消除全部", "Does not remove all"},
    {&Ln_RewardGold, "获得 %d 金币", "Reward %d Gold"},
    {&Ln_ItemPrice, "价格 %d 金币", "Price %d Gold"},
    {&Ln_NoGold, "金币不足", "Not Gold Enough"},
    {&Ln_ChangeColor, "选择变宠物", "Select Target Pet"},
    {&Ln_StartUse, "仅能在每个关卡开始，没有消除时可使用",
     "Only be started without eliminating the stars in each level can be used"},
    {&Ln_CantUseOnStart, "对不起，关卡开始时不能使用", "Can't use the item on level start"},
    {&Ln_CantUseRepeat, "对不起，不能连续使用", "Can't Use the item repeat"},
    {&Ln_UseLucky, "%s数量增加5个", "%s increase 5"},
    {&Ln_CantUseLucky, "对不起，好运使用数量已达到上限,无法再用", "Lucky can't use more"},
    {&Ln_BeyondTimes, "对不起，本局内无法再使用此道具", "Can't use more the item"},
    {&Ln_NoDestroy, "没有鞭炮了", "With out Firecracker"},
    {&Ln_EmptyNewName, "名字不能为空", "Username can not be empt"},
    {&Ln_Loading, "加载中，请稍候...", "Loading..."},
    {&Ln_RankOffline, "暂时连不上排行榜", "The ranking can't be reached."},
    {&Ln_RankRetry, "点击这里重试", "Tap here to try again."},
    {&Ln_Rank_MaxNewName, "新名字过长，请重新出入。", "Username is too long，please re-enter"},
    {&Ln_CannotSave, "存储空间不足，游戏进度暂时无法保存", "Storage is full: progress not saved yet"},
    {&Ln_SettingsRestored, "设置文件已损坏，已恢复上次的备份", "Damaged settings restored from a backup"},
    {&Ln_SettingsReset, "设置文件已损坏，设置已恢复默认", "Damaged settings were reset to defaults"},
};

bool g_filled = false;
} // namespace

void InitLanguageSrc() {
    gp_guide_clear_1 = "guide_clear/1.jpg";
    gp_guide_clear_2 = "guide_clear/2.jpg";
    gp_guide_standard_1 = "guide_standard/1.jpg";
    gp_guide_standard_2 = "guide_standard/2.jpg";
}

void initAppLangDict() {
    if (g_filled) {
        return;
    }
    // Set before the loop; only the test reset clears it again.
    g_filled = true;
    const bool chinese = tanvoli::common::isChineseLanguage();
    for (const auto& row : kTexts) {
        *row.variable = chinese ? row.zh : row.en;
    }
}

// Only the flag is cleared: the old texts stay in place until the next fill overwrites them.
void resetAppLangDictForTests() {
    g_filled = false;
}

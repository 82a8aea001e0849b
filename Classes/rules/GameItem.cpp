/*
 * Holds the item records and answers what the next purchase costs and whether another use is
 * allowed. Prices and limits are worked out from counts the caller passes in, so checking or
 * pricing an item changes nothing and the caller must count the purchase itself. Only the lifetime
 * press count is kept here, in the settings.
 */
#include "GameItem.h"

#include "GameKeys.h"
#include "LangDict.h"
#include "TanvoliCommon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kMemoZh = "注：分享游戏，给好评，赢取免费金币\r\n（查看详情）";
constexpr const char* kMemoEn = "PS: Share or comment to get free golds!(Click here for more details)";
constexpr const char* kMemoEnBreak = "PS: Share or comment to get free golds!(Click here for more details）";
} // namespace

// Rows must stay in GameItemIndex order: the named references below pick them by index, so a
// swapped row would give an item another's price and texts.
const GAME_ITEM GAME_ITEMS[ITEM_COUNT] = {
    {"magiccolor", "变色", "Change Color", "说明：将所选的宠物变换为指定的宠物类型,一局游戏内最多使用3次。",
     "Note: Change the types of selected pets. The item can use 3 times in one game", kMemoZh, kMemoEn, 20,
     kPriceDoubling, "item_ico_magic.png"},
    {"lucky", "好运", "Lucky", "说明：关卡开始消除前使用，增加数量最多的宠物5个。一局游戏内最多使用3次。",
     "Note: Increase 5 number of the max color pet before you start the game. The item can use 3 times in "
     "one "
     "game",
     kMemoZh, kMemoEn, 50, kPriceDoubling, "item_ico_lucky.png"},
    {"refresh", "重排", "Reset", "说明：重新排列当前剩余的宠物，一局游戏内最多使用3次",
     "Note: Reset the current remaining pets. The item can use 3 times in one game", kMemoZh, kMemoEn, 20, 20,
     "item_ico_refresh.png"},
    {"undo", "悔步", "Undo", "说明：后退一步，游戏回到前一次操作时的状态，一局游戏内最多使用3次",
     "Note: Go back to the previous step. The item can use 3 times in one game", kMemoZh, kMemoEn, 10, 0,
     "item_ico_undo.png"},
    {"break", "锤子", "Hammer", "说明：直接消除某个宠物并得分，一局游戏内最多使用3次",
     "Note: Derectly pop one pet and get score. The item can use 3 times in one game", kMemoZh, kMemoEnBreak,
     10, 10, "item_ico_break.png"},
    {"retry", "重生", "", "说明：关卡挑战失败后，可以重新挑战最后一关", "", kMemoZh, "", 100, 0, ""},
};

const GAME_ITEM& GAME_ITEM_MAGIC_COLOR = GAME_ITEMS[ITEM_MAGIC_COLOR];
const GAME_ITEM& GAME_ITEM_LUCKY = GAME_ITEMS[ITEM_LUCKY];
const GAME_ITEM& GAME_ITEM_REFRESH = GAME_ITEMS[ITEM_REFRESH];
const GAME_ITEM& GAME_ITEM_UNDO = GAME_ITEMS[ITEM_UNDO];
const GAME_ITEM& GAME_ITEM_BREAK = GAME_ITEMS[ITEM_BREAK];
const GAME_ITEM& GAME_ITEM_RETRY = GAME_ITEMS[ITEM_RETRY];

// With n = 0, 1, 2 the doubling item at 20 costs 20, 40, 80, the hammer with step 10 costs 10, 20,
// 30, and undo with step 0 stays at 10.
int GetItemPrice(const GAME_ITEM& item, int n) {
    // A counter read back from a damaged settings file may be negative or huge: the price never
    // drops below the first purchase's (a negative price would pay the player) and never overflows.
    n = std::max(n, 0);
    // The doubling marker is itself a negative number, so it must be caught before the linear
    // formula, which would lower the price by 2 per purchase.
    if (item.priceStep == kPriceDoubling) {
        double price = item.price * std::pow(2.0, n);
        // Tested while still a double, because casting a value beyond int is undefined. A price of
        // 20 reaches the cap at n = 27, where it would be 2684354560.
        return price >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(price);
    }
    int64_t price = static_cast<int64_t>(item.price) + static_cast<int64_t>(item.priceStep) * n;
    return price >= INT_MAX ? INT_MAX : static_cast<int>(price);
}

std::string GetItemPriceLine(const GAME_ITEM& item, int n) {
    char line[128];
    std::snprintf(line, sizeof line, Ln_ItemPrice != nullptr ? Ln_ItemPrice : "%d", GetItemPrice(item, n));
    return line;
}

// With a limit of 3, used counts 0 to 2 pass and 3 is refused.
bool CheckGameItemUse(const GAME_ITEM& item, int used, int limit, const ItemMessageFn& showMessage) {
    if (used < limit) {
        return true;
    }
    // Compared by name text, so a copy of the retry record is refused silently too.
    if (std::strcmp(item.name, GAME_ITEM_RETRY.name) != 0) {
        if (showMessage) {
            showMessage(Ln_BeyondTimes);
        } else {
            tanvoli::common::showToast(Ln_BeyondTimes);
        }
    }
    return false;
}

void updateUseGameItemCount(int n) {
    gamekeys::write(gamekeys::kBuyItemCount, gamekeys::read(gamekeys::kBuyItemCount) + n);
}

int getUseGameItemCount() {
    return gamekeys::read(gamekeys::kBuyItemCount);
}

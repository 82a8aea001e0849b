// The six game items bought with gold: their constant records, the price rule, the per-game use
// limit and the lifetime count of item-button presses.
#pragma once
#include <functional>
#include <string>

struct GAME_ITEM {
    const char* name; // also the analytics label
    const char* titleZh;
    const char* titleEn;
    const char* infoZh;
    const char* infoEn;
    const char* memoZh;
    const char* memoEn;
    int price;
    int priceStep; // kPriceDoubling: the price doubles with every purchase in the level
    const char* icon;
};

constexpr int kPriceDoubling = -2;

// Fixed order; it also orders the item counters and their settings keys.
enum GameItemIndex {
    ITEM_MAGIC_COLOR = 0,
    ITEM_LUCKY,
    ITEM_REFRESH,
    ITEM_UNDO,
    ITEM_BREAK,
    ITEM_RETRY,
    ITEM_COUNT
};
// The items that have a button on the play screen (all but retry).
constexpr int kButtonItemCount = ITEM_RETRY;

constexpr int kItemUsesPerGame = 3;
constexpr int kRetryUsesPerGame = 1;
constexpr int kLuckyPerLevel = 3;

extern const GAME_ITEM GAME_ITEMS[ITEM_COUNT];
extern const GAME_ITEM& GAME_ITEM_MAGIC_COLOR;
extern const GAME_ITEM& GAME_ITEM_LUCKY;
extern const GAME_ITEM& GAME_ITEM_REFRESH;
extern const GAME_ITEM& GAME_ITEM_UNDO;
extern const GAME_ITEM& GAME_ITEM_BREAK;
extern const GAME_ITEM& GAME_ITEM_RETRY;

// Price of the next purchase when n purchases of the item were made in this level.
[[nodiscard]] int GetItemPrice(const GAME_ITEM& item, int n);
// The item dialog's price line: Ln_ItemPrice ("价格 %d 金币" / "Price %d Gold") with that price.
[[nodiscard]] std::string GetItemPriceLine(const GAME_ITEM& item, int n);

using ItemMessageFn = std::function<void(const char* text)>;
// Whether the item may be used again in this game (used < limit). A refusal shows Ln_BeyondTimes
// through showMessage (the host's toast when none is given), except for retry, which is silent.
[[nodiscard]] bool CheckGameItemUse(const GAME_ITEM& item, int used, int limit,
                                    const ItemMessageFn& showMessage = {});

// Adds n to "BuyItemCount"; getUseGameItemCount reads it (default 0).
void updateUseGameItemCount(int n);
[[nodiscard]] int getUseGameItemCount();

// The settings file: any bytes as the file on disk, read by the settings store.
#include "FuzzSupport.h"
#include "SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writableDir();
    fuzzsupport::writeFile(SettingsStore::kFileName, data, size);
    SettingsStore* store = SettingsStore::getInstance();
    store->reload();
    (void)store->getInt("User_Gold", 0);
    (void)store->getBool("OpenSound", true);
    (void)store->getString("user_lastPlayDate", "");
    return 0;
}

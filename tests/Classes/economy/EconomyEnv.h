// Fixture of the economy tests: the common test environment plus a fresh economy, a recording
// host, and helpers to look into the real database file.
#pragma once
#include "EconomyTesting.h"
#include "RecordingHost.h"
#include "TestEnv.h"

#include <memory>
#include <string>
#include <vector>

class EconomyEnv : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        resetEconomyForTests();
        host = std::make_unique<RecordingHost>();
    }
    void TearDown() override {
        host.reset();
        resetEconomyForTests();
        TestEnv::TearDown();
    }

    // Rows of a query on "Tapfold.db", each row's cells joined by ",".
    [[nodiscard]] std::vector<std::string> dbRows(const std::string& sql) const;
    // Runs a statement on "Tapfold.db" (test set-up).
    void dbExec(const std::string& sql) const;
    [[nodiscard]] std::string dbPath() const { return dir() + "Tapfold.db"; }

    std::unique_ptr<RecordingHost> host;
};

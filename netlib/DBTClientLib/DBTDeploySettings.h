// Where the ranking service lives and how its frames are masked: the deployment's settings in one
// place, each with a default, overridable at start-up (environment or explicit values).
#pragma once
#include <cstdint>
#include <string>

namespace DBT_CLIENT_LIB {

struct DBTDeploySettings {
    static constexpr const char* kDefaultServiceHost = "127.0.0.1";
    static constexpr const char* kDefaultFallbackAddress = "127.0.0.1";
    static constexpr uint16_t kDefaultPort = 6600;
    static constexpr int32_t kDefaultGameId = 7;
    static constexpr uint32_t kDefaultMask = 0x5A3C96E1u;

    std::string serviceHost = kDefaultServiceHost;         // host name or dotted IPv4
    std::string fallbackAddress = kDefaultFallbackAddress; // dotted IPv4, used when resolving fails
    uint16_t port = kDefaultPort;
    int32_t gameId = kDefaultGameId;
    uint32_t mask = kDefaultMask; // version 2.0 frame mask; must equal the service's
};

// Names of the environment variables read by LoadDeploySettingsFromEnv.
inline constexpr const char* kEnvServiceHost = "TAPFOLD_RANK_HOST";
inline constexpr const char* kEnvFallbackAddress = "TAPFOLD_RANK_FALLBACK";
inline constexpr const char* kEnvPort = "TAPFOLD_RANK_PORT";
inline constexpr const char* kEnvGameId = "TAPFOLD_RANK_GAME_ID";
inline constexpr const char* kEnvMask = "TAPFOLD_RANK_MASK";

// The settings in force (the defaults until something is set). Thread-safe.
[[nodiscard]] DBTDeploySettings GetDeploySettings();
// Replaces the settings in force. Call at start-up, before the network worker runs; a fallback
// address that is not a dotted IPv4 text is refused (false, nothing changed).
bool SetDeploySettings(const DBTDeploySettings& settings);
// Applies the environment overrides on top of `base`; a value that does not parse is skipped and
// named in *rejected (comma-separated) so start-up can log it. Returns the result.
[[nodiscard]] DBTDeploySettings LoadDeploySettingsFromEnv(const DBTDeploySettings& base,
                                                          std::string* rejected = nullptr);

// Parsers shared by the environment loader and command-line front ends; false on bad text.
bool ParsePort(const char* text, uint16_t* port);
bool ParseGameId(const char* text, int32_t* gameId);
// Decimal or 0x-prefixed hexadecimal, 32 bits.
bool ParseMask(const char* text, uint32_t* mask);

// The mask alone, read on every frame.
[[nodiscard]] uint32_t GetDeployMask();

} // namespace DBT_CLIENT_LIB

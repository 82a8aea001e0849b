// The client side of the ranking service's commands: packs a parameter record into a request
// frame, runs one exchange through a fresh DBTClient and unpacks the reply.
#pragma once
#include "ICmdManager.h"

#include <cstdint>

namespace DBT_CLIENT_LIB {

class CCmdManager : public ICmdManager {
public:
    static constexpr int kHostSize = 100;

    // The single instance, created on the first call; null (and nothing kept) for an empty host.
    static CCmdManager* GetInstance(const char* host, uint16_t port);
    // Forgets the single instance so that a test can make the next one with its own port.
    static void DestroyInstanceForTests();

    CCmdManager() = default;
    // False for an empty host text; otherwise keeps the host (99 characters at most) and port.
    bool init(const char* host, uint16_t port);

    int CreateUser(const SUserCreateParam& param) override;
    eErrCode ModifyUserName(const SUserInfo& param) override;
    eErrCode SetMissionPoints(const SPointSetParam& param, std::list<eErrCode>& codes) override;
    eErrCode SearchMyPostion(const SPointSearchMyPostion& param,
                             std::list<SPointSearchMyPostionResult>& results) override;

    // One exchange; on success *reply is a buffer the caller releases with array delete.
    bool CmdSender(char* frame, int length, char** reply, int* replyLength);

    // Each checks the header and fills the results; each releases `reply` on every path.
    int DecodeCreateUser(char* reply, int length);
    eErrCode DecodeEditUserName(char* reply, int length);
    eErrCode DecodeSetPoints(char* reply, int length, int entries, std::list<eErrCode>& codes);
    eErrCode DecodeSearchMyPostion(char* reply, int length, std::list<SPointSearchMyPostionResult>& results);

    [[nodiscard]] const char* GetHost() const { return m_szHost; }
    [[nodiscard]] uint16_t GetPort() const { return m_port; }

private:
    char m_szHost[kHostSize] = {};
    uint16_t m_port = 0;
};

} // namespace DBT_CLIENT_LIB

// The reversible transform applied to every service frame on the wire (version 2.0): each whole
// little-endian 32-bit word is masked with the deployment's mask, then every byte is inverted.
// It hides plain structures from a casual look; it is not secrecy.
#pragma once
#include <cstdint>

namespace DBT_CLIENT_LIB {

// In place with the mask in force (DBTDeploySettings); both return 0.
int SPEncrypt2_0_Encrypt(char* bytes, int length);
int SPEncrypt2_0_Decode(char* bytes, int length);

// The same with an explicit mask.
void SPEncrypt2_0_EncryptWith(char* bytes, int length, uint32_t mask);
void SPEncrypt2_0_DecodeWith(char* bytes, int length, uint32_t mask);

} // namespace DBT_CLIENT_LIB

#include "util/config/escrowtransportkey.h"

#include <string.h>

#include <mutex>

namespace {

// Guards the key below; a leaf.
std::mutex g_KeyLock;
unsigned char g_Key[kEscrowTransportKeyLength] = {};
bool g_bKeySet = false;

}  // namespace

void SetEscrowTransportKey(const unsigned char key[kEscrowTransportKeyLength])
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    memcpy(g_Key, key, kEscrowTransportKeyLength);
    g_bKeySet = true;
}

void ClearEscrowTransportKey()
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    explicit_bzero(g_Key, sizeof(g_Key));
    g_bKeySet = false;
}

CEscrowTransportKeyCopy::CEscrowTransportKeyCopy()
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_bKeySet) {
        memcpy(m_Key, g_Key, kEscrowTransportKeyLength);
        m_bHeld = true;
    }
}

CEscrowTransportKeyCopy::~CEscrowTransportKeyCopy()
{
    explicit_bzero(m_Key, sizeof(m_Key));
}

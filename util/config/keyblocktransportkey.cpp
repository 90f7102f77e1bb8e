#include "util/config/keyblocktransportkey.h"

#include <string.h>

#include <mutex>

namespace {

// Guards the key below; a leaf.
std::mutex g_KeyBlockKeyLock;
unsigned char g_KeyBlockKey[kKeyBlockTransportKeyLength] = {};
bool g_bKeyBlockKeySet = false;

}  // namespace

void SetKeyBlockTransportKey(const unsigned char key[kKeyBlockTransportKeyLength])
{
    std::lock_guard<std::mutex> lock(g_KeyBlockKeyLock);
    memcpy(g_KeyBlockKey, key, kKeyBlockTransportKeyLength);
    g_bKeyBlockKeySet = true;
}

void ClearKeyBlockTransportKey()
{
    std::lock_guard<std::mutex> lock(g_KeyBlockKeyLock);
    explicit_bzero(g_KeyBlockKey, sizeof(g_KeyBlockKey));
    g_bKeyBlockKeySet = false;
}

CKeyBlockTransportKeyCopy::CKeyBlockTransportKeyCopy()
{
    std::lock_guard<std::mutex> lock(g_KeyBlockKeyLock);
    if (g_bKeyBlockKeySet) {
        memcpy(m_Key, g_KeyBlockKey, kKeyBlockTransportKeyLength);
        m_bHeld = true;
    }
}

CKeyBlockTransportKeyCopy::~CKeyBlockTransportKeyCopy()
{
    explicit_bzero(m_Key, sizeof(m_Key));
}

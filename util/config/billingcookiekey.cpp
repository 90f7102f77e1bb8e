#include "util/config/billingcookiekey.h"

#include <string.h>

#include <mutex>

namespace billingcookiekey {
namespace {

// Guards the key below; a leaf.
std::mutex g_KeyLock;
unsigned char g_Key[kBillingCookieKeyLength] = {};
bool g_bKeySet = false;

}  // namespace
}  // namespace billingcookiekey

void SetBillingCookieKey(const unsigned char key[kBillingCookieKeyLength])
{
    using namespace billingcookiekey;
    std::lock_guard<std::mutex> lock(g_KeyLock);
    memcpy(g_Key, key, kBillingCookieKeyLength);
    g_bKeySet = true;
}

void ClearBillingCookieKey()
{
    using namespace billingcookiekey;
    std::lock_guard<std::mutex> lock(g_KeyLock);
    explicit_bzero(g_Key, sizeof(g_Key));
    g_bKeySet = false;
}

CBillingCookieKeyCopy::CBillingCookieKeyCopy()
{
    using namespace billingcookiekey;
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_bKeySet) {
        memcpy(m_Key, g_Key, kBillingCookieKeyLength);
        m_bHeld = true;
    }
}

CBillingCookieKeyCopy::~CBillingCookieKeyCopy()
{
    explicit_bzero(m_Key, sizeof(m_Key));
}

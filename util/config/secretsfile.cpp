#include "util/config/secretsfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/billingcookiekey.h"
#include "util/config/configfile.h"
#include "util/config/escrowtransportkey.h"
#include "util/config/fileserror.h"
#include "util/config/keyblocktransportkey.h"

namespace {

constexpr const char* kStoredSecretsKey = "Stored Secrets Key";
constexpr const char* kDesDefaultKey = "DES Default Key";
constexpr const char* kEscrowKey = "Escrow Transport Key";
constexpr const char* kKeyBlockKey = "Key Block Transport Key";
constexpr const char* kClusterSecretKey = "Cluster Secret";
constexpr const char* kBillingCookieKeyName = "Billing Cookie Key";

// The cluster secret of the last load; empty when it had none.
std::mutex g_ClusterSecretLock;
std::vector<unsigned char> g_ClusterSecret;

// The file must belong to this account (or root) and be closed to others.
bool CheckProtected(const char* pszPath, CApiError& error)
{
    struct stat st {};
    if (lstat(pszPath, &st) != 0) {
        error.SetSystemError();
        error.AddErrorText(pszPath);
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 077) != 0) {
        SetKeyError(error, kFilesErrorType, "QVERR_SECRETS_FILE_UNPROTECTED", pszPath);
        return false;
    }
    return true;
}

// Wipes the key copies however the load ends.
struct KeyCopies {
    unsigned char secrets[32] = {};
    unsigned char des[8] = {};
    unsigned char escrow[kEscrowTransportKeyLength] = {};
    unsigned char keyBlock[kKeyBlockTransportKeyLength] = {};
    unsigned char cluster[32] = {};
    unsigned char billing[kBillingCookieKeyLength] = {};
    ~KeyCopies()
    {
        explicit_bzero(secrets, sizeof(secrets));
        explicit_bzero(des, sizeof(des));
        explicit_bzero(escrow, sizeof(escrow));
        explicit_bzero(keyBlock, sizeof(keyBlock));
        explicit_bzero(cluster, sizeof(cluster));
        explicit_bzero(billing, sizeof(billing));
    }
};

bool ReadKey(const CConfigFile& file, const char* pszKey, unsigned char* pOut, int nLength, const char* pszPath,
             CApiError& error)
{
    const char* pszValue = file.GetValue(pszKey);
    if (pszValue == nullptr || static_cast<int>(strlen(pszValue)) != 2 * nLength ||
        file.GetValueToBuffer(pszKey, pOut, nLength) != nLength) {
        SetKeyError(error, kFilesErrorType, "QVERR_SECRETS_FILE_KEY_INVALID", pszPath, pszKey);
        return false;
    }
    return true;
}

}  // namespace

bool LoadInstallationSecrets(const char* pszPath, CApiError& error)
{
    if (!CheckProtected(pszPath, error))
        return false;
    CConfigFile file;
    if (!file.LoadFile(pszPath, error))
        return false;
    KeyCopies keys;
    if (!ReadKey(file, kStoredSecretsKey, keys.secrets, sizeof(keys.secrets), pszPath, error))
        return false;
    const bool bHasDes = file.GetValue(kDesDefaultKey) != nullptr;
    if (bHasDes && !ReadKey(file, kDesDefaultKey, keys.des, sizeof(keys.des), pszPath, error))
        return false;
    const bool bHasEscrow = file.GetValue(kEscrowKey) != nullptr;
    if (bHasEscrow && !ReadKey(file, kEscrowKey, keys.escrow, sizeof(keys.escrow), pszPath, error))
        return false;
    const bool bHasKeyBlock = file.GetValue(kKeyBlockKey) != nullptr;
    if (bHasKeyBlock && !ReadKey(file, kKeyBlockKey, keys.keyBlock, sizeof(keys.keyBlock), pszPath, error))
        return false;
    const bool bHasCluster = file.GetValue(kClusterSecretKey) != nullptr;
    if (bHasCluster && !ReadKey(file, kClusterSecretKey, keys.cluster, sizeof(keys.cluster), pszPath, error))
        return false;
    const bool bHasBilling = file.GetValue(kBillingCookieKeyName) != nullptr;
    if (bHasBilling && !ReadKey(file, kBillingCookieKeyName, keys.billing, sizeof(keys.billing), pszPath, error))
        return false;
    CEncryptedValue::SetStoredSecretsKey(keys.secrets);
    if (bHasDes)
        DESEncryption::SetDefaultKey(keys.des);
    if (bHasEscrow)
        SetEscrowTransportKey(keys.escrow);
    else
        ClearEscrowTransportKey();
    if (bHasKeyBlock)
        SetKeyBlockTransportKey(keys.keyBlock);
    else
        ClearKeyBlockTransportKey();
    if (bHasBilling)
        SetBillingCookieKey(keys.billing);
    else
        ClearBillingCookieKey();
    std::lock_guard<std::mutex> lock(g_ClusterSecretLock);
    std::fill(g_ClusterSecret.begin(), g_ClusterSecret.end(), 0);
    g_ClusterSecret.clear();
    if (bHasCluster)
        g_ClusterSecret.assign(keys.cluster, keys.cluster + sizeof(keys.cluster));
    return true;
}

bool GetInstallationClusterSecret(std::vector<unsigned char>& secret)
{
    std::lock_guard<std::mutex> lock(g_ClusterSecretLock);
    secret = g_ClusterSecret;
    return !secret.empty();
}

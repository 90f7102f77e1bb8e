// Test support: texts in the stored-secret form under the key the test
// installation's secrets file holds (common/serverinstall.h), as the server
// keeps escrowed keys and other secrets in its tables.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"

// Makes the installation's key this process's stored-secrets key, until
// CEncryptedValue::ClearStoredSecretsKey.
inline void UseInstallationSecretsKey()
{
    unsigned char key[32];
    for (int n = 0; n < 32; ++n)
        key[n] = static_cast<unsigned char>((n % 16) * 0x11);
    CEncryptedValue::SetStoredSecretsKey(key);
}

// The stored-secret text of sPlain under the process's key in force (a
// failed encoding fails the test).
inline std::string StoredSecretUnderCurrentKey(const std::string& sPlain)
{
    std::string sStored;
    CApiError error;
    EXPECT_TRUE(CEncryptedValue(CEncryptedValue::TYPE_AES256)
                    .Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sStored, error))
        << error.m_sText;
    return sStored;
}

// The stored-secret text of sPlain under the installation's key; the
// process's stored-secrets key is cleared again before it returns.
inline std::string InstallationStoredSecret(const std::string& sPlain)
{
    UseInstallationSecretsKey();
    std::string sStored = StoredSecretUnderCurrentKey(sPlain);
    CEncryptedValue::ClearStoredSecretsKey();
    return sStored;
}

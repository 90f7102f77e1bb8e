// The secret texts of the client records (wipe and lock passwords, telemetry
// keys, the LDAP password, the two-factor passcodes, the escrowed keys) and
// of the filers' passwords, the program login's password, the key
// conversion's texts and the native-archive key: a record clears them, the
// bytes a shorter value left behind too, when it is destroyed, and what the
// layout and the record checks print of a record names its fields, never
// their bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/operator/enckeyconfigrecords.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/nativearchivemessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/operator/telemetrymessages.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "ombrixapi/records/twofactorrecords.h"

namespace {

struct SecretTextField {
    const char* pszName;
    recordcheck::RecordType type;
    size_t nOffset;  // of the std::string member
};

const SecretTextField kSecretTexts[] = {
    {"BoxRemoteWipeList password", QV_RECORD_TYPE(BoxRemoteWipeList), offsetof(BoxRemoteWipeList, m_sPassword)},
    {"BoxDeviceLockList lock password", QV_RECORD_TYPE(BoxDeviceLockList),
     offsetof(BoxDeviceLockList, m_sLockPassword)},
    {"TelemetryServerInfoList API key", QV_RECORD_TYPE(TelemetryServerInfoList),
     offsetof(TelemetryServerInfoList, m_sApiKey)},
    {"TelemetryServerInfoList private key", QV_RECORD_TYPE(TelemetryServerInfoList),
     offsetof(TelemetryServerInfoList, m_sPrivateKey)},
    {"LdapCredentialsReq password", QV_RECORD_TYPE(LdapCredentialsReq), offsetof(LdapCredentialsReq, m_sPassword)},
    {"Client2FAReq passcode", QV_RECORD_TYPE(Client2FAReq), offsetof(Client2FAReq, m_sPasscode)},
    {"StartDeleteReq passcode", QV_RECORD_TYPE(StartDeleteReq), offsetof(StartDeleteReq, m_sTfaPasscode)},
    {"StartDelete_v2Req passcode", QV_RECORD_TYPE(StartDelete_v2Req), offsetof(StartDelete_v2Req, m_sTfaPasscode)},
    {"EncKeyConfigList account key", QV_RECORD_TYPE(EncKeyConfigList), offsetof(EncKeyConfigList, m_sAccountKey)},
    {"EncKeyConfigList client key", QV_RECORD_TYPE(EncKeyConfigList), offsetof(EncKeyConfigList, m_sBoxKey)},
    {"StorageFilerList password", QV_RECORD_TYPE(StorageFilerList), offsetof(StorageFilerList, m_sParam2)},
    {"TelemetryKeysList API key", QV_RECORD_TYPE(TelemetryKeysList), offsetof(TelemetryKeysList, m_sApiKey)},
    {"TelemetryKeysList private key", QV_RECORD_TYPE(TelemetryKeysList),
     offsetof(TelemetryKeysList, m_sPrivateKey)},
    {"LicGUILoginReq password", QV_RECORD_TYPE(LicGUILoginReq), offsetof(LicGUILoginReq, m_sPassword)},
    {"EncryptionKeyConversionReq key", QV_RECORD_TYPE(EncryptionKeyConversionReq),
     offsetof(EncryptionKeyConversionReq, m_sKey)},
    {"EncryptionKeyConversionResp key", QV_RECORD_TYPE(EncryptionKeyConversionResp),
     offsetof(EncryptionKeyConversionResp, m_sConvertedKey)},
    {"NativeArchiveConfigList key", QV_RECORD_TYPE(NativeArchiveConfigList),
     offsetof(NativeArchiveConfigList, m_sArchiveKey)},
};

std::string& SecretTextAt(void* pRecord, size_t nOffset)
{
    return *reinterpret_cast<std::string*>(static_cast<unsigned char*>(pRecord) + nOffset);
}

}  // namespace

TEST(SecretTexts, ClearedWhenTheRecordGoesAwayWithWhatAShorterValueLeftBehind)
{
    for (const SecretTextField& secret : kSecretTexts) {
        SCOPED_TRACE(secret.pszName);
        alignas(std::max_align_t) unsigned char storage[512];
        const ApiRecordLayout& layout = secret.type.pfnLayout();
        ASSERT_LE(layout.nSize, sizeof storage);
        secret.type.pfnConstruct(storage);
        // Short values live inside the record: a longer one, then a shorter
        // one over it, leave the end of the first behind the second.
        std::string& sText = SecretTextAt(storage, secret.nOffset);
        sText = "q7Wz!x9Kp2";
        sText = "v4";
        const std::string sBefore(reinterpret_cast<const char*>(storage), layout.nSize);
        ASSERT_NE(sBefore.find("x9Kp2"), std::string::npos) << "the test's value is not held in the record";
        secret.type.pfnDestroy(storage);
        const std::string sAfter(reinterpret_cast<const char*>(storage), layout.nSize);
        EXPECT_EQ(sAfter.find("v4"), std::string::npos);
        EXPECT_EQ(sAfter.find("x9Kp2"), std::string::npos);
    }
}

TEST(SecretTexts, LayoutAndRecordChecksPrintNoSecretBytes)
{
    const std::string sMarker = "M4rk-s3cr3t";
    for (const SecretTextField& secret : kSecretTexts) {
        SCOPED_TRACE(secret.pszName);
        recordcheck::CRecord filled(secret.type);
        recordcheck::CRecord empty(secret.type);
        SecretTextAt(filled.Data(), secret.nOffset) = sMarker;
        const ApiRecordLayout& layout = filled.Layout();
        for (const std::string& sPrinted :
             {apirecord::Describe(layout), recordcheck::NonZeroFields(layout, filled.Data()),
              recordcheck::DifferentFields(layout, filled.Data(), empty.Data())}) {
            EXPECT_EQ(sPrinted.find(sMarker), std::string::npos) << sPrinted;
            EXPECT_EQ(sPrinted.find("M4rk"), std::string::npos) << sPrinted;
            EXPECT_EQ(sPrinted.find("4d34726b"), std::string::npos) << sPrinted;  // the marker's bytes in hex
        }
        // The fields are named all the same: the changed one is listed.
        EXPECT_FALSE(recordcheck::NonZeroFields(layout, filled.Data()).empty());
    }
}

// EncryptionKeyConversion from consoles of the real server program: keys of
// both stored forms and both lengths come back as "aes-128-cbc$" texts that
// hold every byte of the key (a zero byte inside included); a wrong key
// type, a text that is no stored secret and a key longer than its type are
// refused; a conversion leaves an event row naming the operator and not the
// key; only data operators convert, 30 a minute each.  OSLog is refused for everyone.
#include <gtest/gtest.h>

#include <string>

#include "api/encryptedvalue.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "ombrixapi/operator/oslogmessages.h"

namespace operkeyconversion_pg {

namespace {

std::string Bytes(size_t nLength, unsigned char nFirst)
{
    std::string s;
    for (size_t n = 0; n < nLength; ++n)
        s += static_cast<char>(nFirst + n);
    s[nLength / 2] = '\0';
    return s;
}

// The text of nType under the installation's key.
std::string Stored(int nType, const std::string& sPlain)
{
    UseInstallationSecretsKey();
    std::string sStored;
    CApiError error;
    EXPECT_TRUE(CEncryptedValue(nType).Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(),
                                              sStored, error))
        << error.m_sText;
    CEncryptedValue::ClearStoredSecretsKey();
    return sStored;
}

// The plain bytes of an "aes-128-cbc$" text under the installation's key.
std::string Plain128(const std::string& sStored)
{
    UseInstallationSecretsKey();
    unsigned char abBuffer[64] = {};
    size_t nLength = sizeof abBuffer;
    CApiError error;
    const bool bDecoded = CEncryptedValue(CEncryptedValue::TYPE_AES128).Decode(sStored, abBuffer, nLength, error);
    CEncryptedValue::ClearStoredSecretsKey();
    EXPECT_TRUE(bDecoded) << error.m_sText;
    return bDecoded ? std::string(reinterpret_cast<const char*>(abBuffer), nLength) : std::string();
}

class KeyConversionServer : public COperatorServerTest {
protected:
    static EncryptionKeyConversion_Response_Msg Convert(COperatorConsole& console, int nKeyType,
                                                        const std::string& sKey)
    {
        EncryptionKeyConversion_Request_Msg request;
        request.m_Header.m_nKeyType = nKeyType;
        request.m_Header.m_sKey = sKey;
        EncryptionKeyConversion_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
};

} // namespace

TEST_F(KeyConversionServer, KeysOfEitherFormComeBackWholeInTheShortForm)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    struct Case {
        const char* pszName;
        int nKeyType;
        int nStoredType;
        size_t nLength;
    };
    const Case kCases[] = {
        {"32 bytes, long form", 4, CEncryptedValue::TYPE_AES256, 32},
        {"32 bytes, short form", 4, CEncryptedValue::TYPE_AES128, 32},
        {"16 bytes, short form", 3, CEncryptedValue::TYPE_AES128, 16},
        {"16 bytes, long form", 3, CEncryptedValue::TYPE_AES256, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string sKey = Bytes(c.nLength, 0x41);
        const EncryptionKeyConversion_Response_Msg answer = Convert(data, c.nKeyType, Stored(c.nStoredType, sKey));
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Header.m_sConvertedKey.rfind("aes-128-cbc$", 0), 0u) << answer.m_Header.m_sConvertedKey;
        // Every byte, also those behind the zero in the middle.
        EXPECT_EQ(Plain128(answer.m_Header.m_sConvertedKey), sKey);
    }
    // A short key is padded with zeros to its type's length.
    const EncryptionKeyConversion_Response_Msg padded = Convert(data, 4, Stored(CEncryptedValue::TYPE_AES256, "abc"));
    ASSERT_EQ(padded.m_Error.m_nNumber, 0) << padded.m_Error.m_sText;
    EXPECT_EQ(Plain128(padded.m_Header.m_sConvertedKey), std::string("abc") + std::string(29, '\0'));

    // Refusals: each with an empty answer.
    const EncryptionKeyConversion_Response_Msg wrongType = Convert(data, 5, Stored(CEncryptedValue::TYPE_AES256, "k"));
    EXPECT_TRUE(HasKey(wrongType.m_Error, "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR")) << wrongType.m_Error.m_sText;
    EXPECT_EQ(wrongType.m_Error.m_nType, 0x301);
    for (const std::string& sBad :
         {std::string("aes-256-cbc$XYZ"), std::string("aes-128-cbc$00"), Stored(CEncryptedValue::TYPE_AES256,
                                                                                std::string(40, 'x'))}) {
        SCOPED_TRACE(sBad.substr(0, 20));
        const EncryptionKeyConversion_Response_Msg bad = Convert(data, 4, sBad);
        EXPECT_NE(bad.m_Error.m_nNumber, 0);
        EXPECT_EQ(bad.m_Header.m_sConvertedKey, "");
    }
    const EncryptionKeyConversion_Response_Msg refused = Convert(viewer, 4, Stored(CEncryptedValue::TYPE_AES256, "k"));
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;

    // One event row per conversion, the operator's, without the key.
    ASSERT_TRUE(EventsBecome("QVMSG_ENCRYPTION_KEY_CONVERTED", "dataop|\ndataop|\ndataop|\ndataop|\ndataop|\n"));
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%aes-%' OR ex_text LIKE '%aes-%'"), "0\n");

    // 30 requests a minute for each operator, failures too: dataop has made
    // nine; the 31st is refused with the wait, and root is still admitted.
    for (int n = 0; n < 21; ++n)
        ASSERT_EQ(Convert(data, 3, Stored(CEncryptedValue::TYPE_AES128, "k")).m_Error.m_nNumber, 0) << n;
    const EncryptionKeyConversion_Response_Msg limited = Convert(data, 3, Stored(CEncryptedValue::TYPE_AES128, "k"));
    EXPECT_TRUE(HasKey(limited.m_Error, "QVERR_KEY_CONVERSION_LIMIT")) << limited.m_Error.m_sText;
    EXPECT_EQ(limited.m_Header.m_sConvertedKey, "");
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(Convert(root, 3, Stored(CEncryptedValue::TYPE_AES128, "k")).m_Error.m_nNumber, 0);
    EXPECT_TRUE(EventsBecome("QVERR_KEY_CONVERSION_LIMIT", "dataop|\n"));

    OSLog_Request_Msg osLog;
    OSLog_Response_Msg osLogAnswer;
    viewer.Call(osLog, osLogAnswer, 0);
    EXPECT_TRUE(HasKey(osLogAnswer.m_Error, "QVERR_INVALID_OPERATION")) << osLogAnswer.m_Error.m_sText;
    EXPECT_TRUE(osLogAnswer.m_Items.empty());
}

} // namespace operkeyconversion_pg

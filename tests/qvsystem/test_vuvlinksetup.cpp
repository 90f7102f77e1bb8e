// The standby-VM servers' public key as an installation setting
// (qvsystem/app/zeklinksetup.h) and what a link does without one: the
// configuration file's texts become the key or leave none; with no key a
// link opens nothing; an unconnected link answers every send with its own
// error.
#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/testrsakey.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "qvsystem/app/zeklinksetup.h"
#include "qvsystem/config/qvconfig.h"
#include "util/config/configfile.h"
#include "vuv/vuvlink.h"

namespace vuvlinksetup {
namespace {

TEST(VuvLinkSetup, TheConfigurationFilesTextsBecomeTheKeyOrNoKey)
{
    const CTestRsaKey& rsa = TestRsaKey();
    const std::string sModulus = ToHex(CTestZekArchiver::DerInteger(Bytes(rsa.m_Modulus.begin(), rsa.m_Modulus.end())));
    const std::string sText = "VUV RSA Public Key Modulus : " + sModulus + "\nVUV RSA Public Key Exponent : 0203010001\n";
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    CQvConfig config;
    CApiError error;
    ASSERT_TRUE(config.ReadConfigFile(file, error)) << error.m_sText;
    EXPECT_EQ(config.GetVuvKeyModulusText(), sModulus);
    EXPECT_EQ(config.GetVuvKeyExponentText(), "0203010001");

    struct Case {
        const char* pszWhat;
        std::string sModulus;
        std::string sExponent;
        bool bApplied;
        bool bKey;
    };
    const Case cases[] = {
        {"the key", sModulus, "0203010001", true, true},
        {"no key", "", "", true, false},
        {"only the modulus", sModulus, "", false, false},
        {"not hexadecimal", sModulus, "02030100zz", false, false},
        {"not a DER INTEGER", sModulus, "0403010001", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_TRUE(ApplyVuvServerKeyTexts(sModulus, "0203010001"));  // an earlier key
        EXPECT_EQ(ApplyVuvServerKeyTexts(c.sModulus, c.sExponent), c.bApplied);
        EXPECT_EQ(HasVuvServerPublicKey(), c.bKey);
    }
    SetVuvServerPublicKey({}, {});
}

TEST(VuvLinkSetup, WithoutAKeyOrAConnectionNothingIsSent)
{
    SetVuvServerPublicKey({}, {});
    VUVConnection link;
    CApiError error;
    EXPECT_FALSE(link.Connect("127.0.0.1", 1, error));
    EXPECT_TRUE(HasKey(error, "QVERR_VUV_NO_LINK_KEY")) << error.m_sText;

    VUVHyperVInfo_Request_Msg request;
    VUVHyperVInfo_Response_Msg response;
    EXPECT_FALSE(link.SendRequest(request, response, 0));
    EXPECT_TRUE(HasKey(response.m_Error, "VUV_CONNECTION_NO_MANAGER")) << response.m_Error.m_sText;
    EXPECT_NE(response.m_Error.m_sText.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace vuvlinksetup

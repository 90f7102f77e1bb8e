// The standby-VM servers' public key as an installation setting
// (qvsystem/app/zeklinksetup.h) and what a link does without one: the
// configuration file's texts or key file become the key or leave none; with
// no key a link opens nothing; an unconnected link answers every send with
// its own error; the plain cipher is offered only when the setting allows
// it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/opensslcli.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvsystem/app/zeklinksetup.h"
#include "qvsystem/config/qvconfig.h"
#include "util/config/configfile.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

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

// "VUV Public Key File" names a DER SubjectPublicKeyInfo file: its key is
// the one the peer's private half answers to, so a link through it carries
// a request; a file that is not a key, or not a protected file, leaves no
// key.  "Allow Plain VUV Link" reads as a number, 0 by default.
TEST(VuvLinkSetup, TheKeyFileBecomesTheKeyAndThePlainSettingIsReadAsANumber)
{
    CTestDir dir;
    const std::string sKey = dir.Path("vuv.der");
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out", sKey}));
    ASSERT_EQ(chmod(sKey.c_str(), 0600), 0);
    const std::string sText = "VUV Public Key File : " + sKey + "\nAllow Plain VUV Link : 1\n";
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    CQvConfig config;
    CApiError error;
    ASSERT_TRUE(config.ReadConfigFile(file, error)) << error.m_sText;
    EXPECT_EQ(config.GetVuvPublicKeyFile(), sKey);
    EXPECT_TRUE(config.GetVuvPlainLinkAllowed());
    for (const char* pszValue : {"0", "", "no"}) {
        const std::string sOff = std::string("Allow Plain VUV Link : ") + pszValue + "\n";
        CConfigFile off;
        off.ParseText(sOff.data(), sOff.size());
        CQvConfig offConfig;
        ASSERT_TRUE(offConfig.ReadConfigFile(off, error)) << error.m_sText;
        EXPECT_FALSE(offConfig.GetVuvPlainLinkAllowed()) << "[" << pszValue << "]";
    }

    ASSERT_TRUE(ApplyVuvServerKeyFile(sKey));
    EXPECT_TRUE(HasVuvServerPublicKey());
    {
        CTestVuvServer peer;
        ASSERT_TRUE(peer.Start());
        CTestVuvServer::InstallVersionTexts();
        VUVConnection link;
        ASSERT_TRUE(link.Connect("127.0.0.1", peer.Port(), error)) << error.m_sText;
        MessageStatus_Request_Msg request;
        request.m_Header.m_nMessageId = 10;
        request.m_Header.m_nVersion = 1;
        MessageStatus_Response_Msg response;
        EXPECT_TRUE(link.SendRequest(request, response, 0)) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nKnown, 1);
        link.Close();
        SetVUVVersionTextSource(nullptr);
    }

    const std::string sNotAKey = dir.Path("text.der");
    {
        FILE* pFile = fopen(sNotAKey.c_str(), "w");
        ASSERT_NE(pFile, nullptr);
        fputs("not a key", pFile);
        fclose(pFile);
    }
    ASSERT_EQ(chmod(sNotAKey.c_str(), 0600), 0);
    EXPECT_FALSE(ApplyVuvServerKeyFile(sNotAKey));
    EXPECT_FALSE(HasVuvServerPublicKey());
    ASSERT_TRUE(ApplyVuvServerKeyFile(sKey));
    ASSERT_EQ(chmod(sKey.c_str(), 0644), 0);
    EXPECT_FALSE(ApplyVuvServerKeyFile(sKey)) << "a key file others may write is not taken";
    EXPECT_FALSE(HasVuvServerPublicKey());
    EXPECT_FALSE(ApplyVuvServerKeyFile(dir.Path("missing.der")));

    ApplyVuvPlainLinkSetting(true);
    EXPECT_TRUE(IsVuvPlainLinkAllowed());
    ApplyVuvPlainLinkSetting(false);
    EXPECT_FALSE(IsVuvPlainLinkAllowed());
}

}  // namespace
}  // namespace vuvlinksetup

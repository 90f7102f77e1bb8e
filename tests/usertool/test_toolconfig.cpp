// The server key file's two forms: DER as it is, PEM decoded to the same
// DER, and PEM texts that are not a public key refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usertool/toolconfig.h"

namespace toolconfig_test {
namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST(ToolServerKeyFile, PemIsDecodedAndDerKeptAsItIs)
{
    // "MIIB" is the base64 of 30 82 01: a DER SEQUENCE's start.
    const std::vector<unsigned char> der = {0x30, 0x82, 0x01};
    struct Case {
        const char* pszName;
        std::string sContent;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {"DER", std::string("\x30\x82\x01", 3), der},
        {"PEM", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n", der},
        {"PEM with CR LF and blanks around", " \r\n-----BEGIN PUBLIC KEY-----\r\nMI\r\nIB\r\n-----END PUBLIC KEY-----\r\n\n",
         der},
        {"PEM without its end", "-----BEGIN PUBLIC KEY-----\nMIIB\n", {}},
        {"PEM with text after its end", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\nmore\n", {}},
        {"PEM with a header line", "-----BEGIN PUBLIC KEY-----\nProc-Type: 4,ENCRYPTED\nMIIB\n-----END PUBLIC KEY-----\n",
         {}},
        {"a private key's PEM", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n",
         Bytes("-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(toolconfig::PublicKeyDer(Bytes(c.sContent)), c.expected);
    }
}

} // namespace
} // namespace toolconfig_test

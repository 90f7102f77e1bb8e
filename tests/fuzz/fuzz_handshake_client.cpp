// The connecting side of a channel fed arbitrary server replies: after it
// has sent its first byte and request, the input is what the accepting side
// answers (the index of the chosen cipher, or an error reply with its text)
// and then the data of the channel.
//
// Input: one control byte, then the server's bytes.
//   bits 0-1  piece sizes of the peer (CFuzzSender)
//   bits 2-4  the ciphers offered (CHANNEL_ALLOW_*), in the order NONE,
//             MARC4, Salsa20: the reply's index counts in this list
#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/channelcipher.h"
#include "api/encryptionbuffer.h"
#include "api/handshake.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

// The accepting side's reply to a request it cannot read, as its handshake
// writes it (0xFF, length, UTF-16 text, zero byte).
FuzzBytes ServerErrorReply()
{
    const CFuzzRsaKey& key = FuzzRsaKey();
    CServerHandshake server(key.m_PrivateKeyDer.data(), static_cast<unsigned>(key.m_PrivateKeyDer.size()),
                            {&g_Salsa20EncryptionAlgorithm});
    int nDirection = 0;
    unsigned nLength = 0;
    CApiError error;
    server.GetNextStep(nDirection, nLength);
    const unsigned char badLength[4] = {0, 0, 0, 1};
    server.Consume(badLength, error);
    server.GetNextStep(nDirection, nLength);
    FuzzBytes reply(nLength);
    server.Produce(reply.data(), error);
    return reply;
}

// Seeds: each index of the offered list, an index beyond it, the server's
// own error reply (whole and piece by piece), an empty error text, and
// data after choosing the plain cipher.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const unsigned nAll = (CHANNEL_ALLOW_NONE | CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20) << 2;
    for (unsigned char nIndex = 0; nIndex < 4; ++nIndex)
        writer.Write("choice-" + std::to_string(nIndex), {static_cast<unsigned char>(nAll), nIndex});
    FuzzBytes data = {static_cast<unsigned char>(nAll), 0};
    FuzzAppend(data, FuzzRequestFrame(41, 0, {9, 8, 7}));
    writer.Write("plain-data", data);

    FuzzBytes error = {static_cast<unsigned char>(nAll)};
    FuzzAppend(error, ServerErrorReply());
    writer.Write("error-reply", error);
    error[0] = static_cast<unsigned char>(nAll | 1);
    writer.Write("error-reply-bytewise", error);
    writer.Write("error-reply-empty", {static_cast<unsigned char>(nAll), 0xFF, 0, 0, 0, 0, 0});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    FuzzRsaKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const unsigned nControl = input.Byte();
    const unsigned nFlags = (nControl >> 2) & 7;

    const CFuzzRsaKey& key = FuzzRsaKey();
    auto* pSender = new CFuzzSender(input.Rest(), nControl);
    std::unique_ptr<CGenericSendReceiveBuffer> pChannel(NewClientEncryptionBuffer(
        pSender, key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()), key.m_Exponent.data(),
        static_cast<unsigned>(key.m_Exponent.size()), nFlags));
    // The connecting side starts with its first send.
    const unsigned char hello[4] = {1, 2, 3, 4};
    pChannel->Send(hello, sizeof(hello), true);
    FuzzDriveChannel(*pChannel, *pSender);
    return 0;
}

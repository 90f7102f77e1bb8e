// The accepting side of a channel fed arbitrary client bytes: the first
// byte (encrypted, plain, or a stranger), the refusal of a plain connection
// (which reads the first frame), the key exchange and the data after it.
//
// Random bytes never pass the RSA block, so the target can also build the
// request itself around bytes of the input: it enciphers a key block from
// the input with the server's public key and a list of offered ciphers from
// the input with the channel key of that block, so the fuzzer reaches the
// reading of the list and the start of the chosen cipher.
//
// Input: one control byte, then
//   bits 0-1  0: the client's bytes as they are
//             1: a built request: key block (26 bytes; its first six bytes
//                replaced by the magic word), list length L (2 bytes), the
//                list (L bytes, zero-padded to whole AES blocks), then the
//                client's further bytes as they are
//             2: the same, the list block length in the key block replaced
//                by the real one
//             3: the same as 1 with the key block as it is
//   bits 2-3  piece sizes of the peer (CFuzzSender)
//   bits 4-6  the ciphers the server allows (CHANNEL_ALLOW_*; plain
//             connections with CHANNEL_ALLOW_NONE)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "api/encryptionbuffer.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr unsigned char kMagic[] = {'O', 'M', 'B', 'R', 'I', 'X'};
constexpr size_t kKeyBlockLength = 26;
constexpr size_t kChannelKeyOffset = 6;
constexpr size_t kChannelKeyLength = 16;
constexpr size_t kListLengthOffset = 22;
constexpr size_t kIvLength = 16;

// The request the connecting side would send for this key block and list
// plaintext, after its first byte: R, the RSA block and the list block.
FuzzBytes BuildRequest(FuzzBytes keyBlock, FuzzBytes list, unsigned nMode)
{
    keyBlock.resize(kKeyBlockLength);
    list.resize((list.size() + 15) / 16 * 16 + (list.empty() ? 16 : 0));
    if (nMode != 3)
        memcpy(keyBlock.data(), kMagic, sizeof(kMagic));
    if (nMode == 2) {
        FuzzBytes length;
        FuzzAppendBE32(length, static_cast<uint32_t>(kIvLength + list.size()));
        memcpy(keyBlock.data() + kListLengthOffset, length.data(), 4);
    }
    const FuzzBytes rsaBlock = FuzzRsaEncrypt(keyBlock);
    const FuzzBytes channelKey(keyBlock.begin() + kChannelKeyOffset,
                               keyBlock.begin() + kChannelKeyOffset + kChannelKeyLength);
    const FuzzBytes iv(kIvLength, 0);

    FuzzBytes request;
    FuzzAppendBE32(request, static_cast<uint32_t>(rsaBlock.size()));
    FuzzAppend(request, rsaBlock);
    FuzzAppend(request, iv);
    FuzzAppend(request, FuzzAesCbcEncrypt(channelKey, iv, list));
    return request;
}

// The list of offered ciphers as the connecting side writes it, with key
// material each cipher generated.
FuzzBytes OfferList(const std::vector<const CEncryptionAlgorithm*>& algorithms, FuzzBytes* pMaterial)
{
    FuzzBytes list = {static_cast<unsigned char>(algorithms.size())};
    for (const CEncryptionAlgorithm* pAlgorithm : algorithms) {
        const std::string sName = pAlgorithm->GetName();
        FuzzAppendBE32(list, static_cast<uint32_t>(sName.size()));
        list.insert(list.end(), sName.begin(), sName.end());
        FuzzBytes material(128);
        int32_t nKeyLength = 0;
        CApiError error;
        pAlgorithm->GenerateKey(material.data(), static_cast<uint32_t>(material.size()), nKeyLength, error);
        material.resize(static_cast<size_t>(nKeyLength));
        FuzzAppendBE32(list, static_cast<uint32_t>(material.size()));
        FuzzAppend(list, material);
        if (pMaterial != nullptr)
            *pMaterial = material;
    }
    return list;
}

FuzzBytes BuiltSeed(unsigned nControl, const FuzzBytes& list, const FuzzBytes& further)
{
    FuzzBytes seed = {static_cast<unsigned char>(nControl)};
    FuzzBytes keyBlock(kKeyBlockLength);
    for (size_t i = 0; i < keyBlock.size(); ++i)
        keyBlock[i] = static_cast<unsigned char>(0x31 * i + 5);
    FuzzAppend(seed, keyBlock);
    seed.push_back(static_cast<unsigned char>(list.size() >> 8));
    seed.push_back(static_cast<unsigned char>(list.size()));
    FuzzAppend(seed, list);
    FuzzAppend(seed, further);
    return seed;
}

// Seeds: plain first frames (allowed and refused), a stranger's first byte,
// a raw key exchange start, and built requests offering each cipher and all
// of them, the Salsa20 one followed by data the connecting side's filter
// enciphered.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const unsigned nAll = (CHANNEL_ALLOW_NONE | CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20) << 4;
    const unsigned nEncrypted = (CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20) << 4;
    const FuzzBytes frame = FuzzRequestFrame(40, 7, {1, 2, 3, 4});

    FuzzBytes plain = {static_cast<unsigned char>(nAll)};
    FuzzAppend(plain, frame);
    writer.Write("plain-allowed", plain);
    plain[0] = static_cast<unsigned char>(nEncrypted);
    writer.Write("plain-refused", plain);
    plain[0] = static_cast<unsigned char>(nEncrypted | 1 << 2);
    writer.Write("plain-refused-bytewise", plain);
    writer.Write("stranger", {static_cast<unsigned char>(nAll), 0x16, 0x03, 0x01});

    FuzzBytes raw = {static_cast<unsigned char>(nAll), 0xAA};
    FuzzAppend(raw, BuildRequest(FuzzBytes(kKeyBlockLength, 0), FuzzBytes(32, 0), 2));
    writer.Write("raw-request", raw);

    writer.Write("offer-all", BuiltSeed(2 | nAll, OfferList({&g_NoneEncryptionAlgorithm, &g_MARC4EncryptionAlgorithm,
                                                             &g_Salsa20EncryptionAlgorithm},
                                                            nullptr),
                                        {}));
    writer.Write("offer-none", BuiltSeed(2 | nAll, OfferList({&g_NoneEncryptionAlgorithm}, nullptr), frame));
    writer.Write("offer-marc4", BuiltSeed(2 | nEncrypted, OfferList({&g_MARC4EncryptionAlgorithm}, nullptr), {}));
    writer.Write("offer-unknown", BuiltSeed(2 | nAll, {1, 0, 0, 0, 3, 'A', 'E', 'S', 0, 0, 0, 0}, {}));

    // Salsa20 with data the connecting side's filter made with the same key.
    FuzzBytes material;
    const FuzzBytes list = OfferList({&g_Salsa20EncryptionAlgorithm}, &material);
    CStreamFilter* pFilter = nullptr;
    CApiError error;
    g_Salsa20EncryptionAlgorithm.CreateFilter(material.data(), static_cast<int>(material.size()), false, pFilter,
                                              error);
    std::unique_ptr<CStreamFilter> pClient(pFilter);
    const char* pPackets = nullptr;
    int32_t nPackets = 0;
    pClient->Encode(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()), true,
                    pPackets, nPackets, error);
    const FuzzBytes packets(pPackets, pPackets + nPackets);
    writer.Write("offer-salsa20-data", BuiltSeed(2 | nEncrypted, list, packets));
    writer.Write("offer-salsa20-data-bytewise", BuiltSeed(2 | nEncrypted | 2 << 2, list, packets));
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
    const unsigned nMode = nControl & 3;
    const unsigned nFlags = (nControl >> 4) & 7;

    FuzzBytes stream;
    if (nMode == 0) {
        stream = input.Rest();
    } else {
        const FuzzBytes keyBlock = input.Take(kKeyBlockLength);
        const FuzzBytes list = input.Take(input.Uint16());
        stream.push_back(CEncryptionSendReceiveBuffer::FIRST_BYTE_ENCRYPTED);
        FuzzAppend(stream, BuildRequest(keyBlock, list, nMode));
        FuzzAppend(stream, input.Rest());
    }

    const CFuzzRsaKey& key = FuzzRsaKey();
    auto* pSender = new CFuzzSender(std::move(stream), nControl >> 2);
    std::unique_ptr<CGenericSendReceiveBuffer> pChannel(NewServerEncryptionBuffer(
        pSender, key.m_PrivateKeyDer.data(), static_cast<unsigned>(key.m_PrivateKeyDer.size()), nFlags));
    FuzzDriveChannel(*pChannel, *pSender);
    return 0;
}

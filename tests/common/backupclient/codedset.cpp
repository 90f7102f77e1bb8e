#include "codedset.h"

#include <cstring>

#include <openssl/evp.h>

#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace backupclient {

namespace {

class CMd5 {
public:
    CMd5() : m_pContext(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_pContext, EVP_md5(), nullptr); }
    ~CMd5() { EVP_MD_CTX_free(m_pContext); }
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;
    void Update(const unsigned char* p, size_t n) { EVP_DigestUpdate(m_pContext, p, n); }
    std::array<unsigned char, 16> Final()
    {
        std::array<unsigned char, 16> out{};
        unsigned n = 0;
        EVP_DigestFinal_ex(m_pContext, out.data(), &n);
        return out;
    }

private:
    EVP_MD_CTX* m_pContext;
};

SClientCipher CipherOf(const SClientKeys& keys, const SCodedFileSpec& spec, const unsigned char* pIv)
{
    SClientCipher cipher;
    cipher.type = spec.nCipher;
    cipher.key = SlotKey(keys, spec.eSlot);
    std::memcpy(cipher.iv.data(), pIv, 16);
    return cipher;
}

}  // namespace

std::array<unsigned char, 32> SlotKey(const SClientKeys& keys, EKeySlot eSlot)
{
    switch (eSlot) {
    case EKeySlot::Account:
        return keys.account;
    case EKeySlot::Fixed:
        return std::array<unsigned char, 32>{};
    case EKeySlot::Client:
        break;
    }
    return keys.client;
}

uint64_t SlotFlags(EKeySlot eSlot)
{
    switch (eSlot) {
    case EKeySlot::Account:
        return extendfs::kFileFlagAccountKey;
    case EKeySlot::Fixed:
        return extendfs::kFileFlagZeroKey;
    case EKeySlot::Client:
        break;
    }
    return 0;
}

std::array<unsigned char, 16> SignatureDigest(const Bytes& plain, bool bPieces)
{
    CMd5 outer;
    if (!bPieces) {
        outer.Update(plain.data(), plain.size());
        return outer.Final();
    }
    for (size_t n = 0; n < plain.size(); n += kDigestPiece) {
        CMd5 piece;
        piece.Update(plain.data() + n, std::min(kDigestPiece, plain.size() - n));
        const std::array<unsigned char, 16> d = piece.Final();
        outer.Update(d.data(), d.size());
    }
    return outer.Final();
}

bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec, Bytes& out,
                     SCodedLayout& layout, std::string& sWhy)
{
    if (spec.nVersion != 23 && spec.nVersion != 12) {
        sWhy = "version " + std::to_string(spec.nVersion) + " is not generated";
        return false;
    }
    if (spec.nVersion == 12 && spec.eSignature == ESignature::Pieces) {
        sWhy = "the piece digest needs a version 23 header";
        return false;
    }
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = static_cast<uint8_t>(spec.nVersion);
    h.compressionType = spec.nCode;
    h.encryptionType = spec.nCipher;
    h.secondEncryptionType = spec.nCipher;
    h.nameLength = static_cast<uint16_t>(spec.sName.size());
    h.nameIsUnicode = spec.nVersion == 23;
    h.fileFlags = SlotFlags(spec.eSlot) | (spec.eSignature != ESignature::None ? extendfs::kFileFlagSigned : 0);
    h.fileSize = spec.plain.size();
    h.streamSize = spec.plain.size();
    h.backupTime = spec.nBackupTime;
    if (spec.nVersion == 23) {
        std::memcpy(h.encryptIv, spec.iv.data(), 16);
        std::memcpy(h.secondIv, spec.iv.data(), 16);
        if (spec.eSignature == ESignature::Pieces)
            h.headerFlags |= kHeaderFlagPieceDigest;
    }
    out.assign(extendfs::MaxDataHeaderSize(), 0);
    const int nHeader = h.Encode(out.data(), static_cast<unsigned>(out.size()), true);
    if (nHeader <= 0) {
        sWhy = "the data header was not encoded";
        return false;
    }
    out.resize(static_cast<size_t>(nHeader));
    // The IV the readers use: the header's own, or its decoder's default.
    extendfs::CDataHeader decoded;
    CApiError error;
    if (extendfs::DecodeDataHeader(decoded, out.data(), static_cast<unsigned>(out.size()), error) <= 0) {
        sWhy = "the data header does not decode: " + error.m_sText;
        return false;
    }
    for (char c : spec.sName) {
        out.push_back(static_cast<unsigned char>(c));
        if (spec.nVersion == 23)
            out.push_back(0);
    }
    const SClientCipher cipher = CipherOf(keys, spec, decoded.encryptIv);
    layout.dataOffset = out.size();
    CDataEncoder encoder(codecs, cipher, spec.nCode);
    if (!encoder.Feed(spec.plain.data(), spec.plain.size(), out, sWhy) || !encoder.Finish(out, sWhy))
        return false;
    layout.dataEnd = out.size();
    if (spec.eSignature != ESignature::None) {
        const std::array<unsigned char, 16> digest =
            SignatureDigest(spec.plain, spec.eSignature == ESignature::Pieces);
        Bytes signature(digest.begin(), digest.end());
        if (!EncipherWhole(cipher, signature, sWhy))
            return false;
        out.insert(out.end(), signature.begin(), signature.end());
    }
    return true;
}

bool CodedStoredFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec, Bytes& out,
                     std::string& sWhy)
{
    SCodedLayout layout;
    return CodedStoredFile(codecs, keys, spec, out, layout, sWhy);
}

bool DamagedCodedFile(CClientCompressors& codecs, const SClientKeys& keys, const SCodedFileSpec& spec,
                      ECodedDamage eDamage, Bytes& out, std::string& sWhy)
{
    if (eDamage == ECodedDamage::BadPadding && spec.nCode != kCodeNone) {
        sWhy = "bad padding needs code 0";
        return false;
    }
    if (eDamage == ECodedDamage::ShortSubBlock && spec.nCode != kCodeLzo) {
        sWhy = "a short sub-block needs code 3";
        return false;
    }
    SCodedLayout layout;
    if (!CodedStoredFile(codecs, keys, spec, out, layout, sWhy))
        return false;
    if (eDamage == ECodedDamage::CutSignature) {
        out.resize(out.size() >= 10 ? out.size() - 10 : 0);
        return true;
    }
    extendfs::CDataHeader decoded;
    CApiError error;
    if (extendfs::DecodeDataHeader(decoded, out.data(), static_cast<unsigned>(out.size()), error) <= 0) {
        sWhy = "the data header does not decode: " + error.m_sText;
        return false;
    }
    const SClientCipher cipher = CipherOf(keys, spec, decoded.encryptIv);
    Bytes data(out.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
               out.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd));
    if (data.empty()) {
        sWhy = "no data to damage";
        return false;
    }
    if (!DecipherWhole(cipher, data, sWhy))
        return false;
    switch (eDamage) {
    case ECodedDamage::BadPadding:
        data.back() = 17;
        break;
    case ECodedDamage::ShortSubBlock:
        if (data.size() < 3) {
            sWhy = "no frame to shorten";
            return false;
        }
        data[1] = 2;
        data[2] = 0;
        break;
    case ECodedDamage::FlippedData:
        data[data.size() / 2] ^= 0x5A;
        break;
    case ECodedDamage::CutSignature:
        break;
    }
    if (!EncipherWhole(cipher, data, sWhy))
        return false;
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset));
    return true;
}

}  // namespace backupclient

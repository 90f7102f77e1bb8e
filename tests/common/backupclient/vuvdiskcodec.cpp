#include "vuvdiskcodec.h"

#include <algorithm>
#include <cstring>

#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace backupclient {
namespace {

SClientKeys KeysOf(const SVuvMachineKeys& keys)
{
    SClientKeys out;
    std::copy_n(keys.client.begin(), std::min(keys.client.size(), out.client.size()), out.client.begin());
    std::copy_n(keys.account.begin(), std::min(keys.account.size(), out.account.size()), out.account.begin());
    return out;
}

}  // namespace

bool CClientVuvDiskCodec::DecodeStream(const SVuvMachineKeys& keys, const Bytes& stream, Bytes& plain,
                                       std::string& sWhy)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    plain.clear();
    CClientStreamDecoder decoder(m_Codecs, KeysOf(keys));
    const PlainSink sink = [&plain](const unsigned char* p, size_t n) {
        plain.insert(plain.end(), p, p + n);
        return true;
    };
    return decoder.Feed(stream.data(), stream.size(), sink, sWhy) && decoder.Finish(sink, sWhy);
}

bool CClientVuvDiskCodec::DecodeBlock(const SVuvMachineKeys& keys, const Bytes& head, uint8_t nCoding,
                                      uint8_t nKeyType, const Bytes& stored, Bytes& plain, std::string& sWhy)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    plain.clear();
    extendfs::CDataHeader header;
    CApiError error;
    if (extendfs::DecodeDataHeader(header, head.data(), static_cast<unsigned>(head.size()), error) <= 0) {
        sWhy = "the activation's data header does not decode: " + error.m_sText;
        return false;
    }
    SClientCipher cipher;
    cipher.type = nKeyType;
    cipher.key = KeyForHeaderFlags(KeysOf(keys), header.fileFlags);
    std::memcpy(cipher.iv.data(), header.encryptIv, cipher.iv.size());
    const PlainSink sink = [&plain](const unsigned char* p, size_t n) {
        plain.insert(plain.end(), p, p + n);
        return true;
    };
    return backupclient::DecodeBlock(m_Codecs, cipher, nCoding, stored.data(), stored.size(), sink, sWhy);
}

}  // namespace backupclient

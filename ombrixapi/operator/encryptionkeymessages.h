// The operator protocol's encryption-key messages.  EncryptionKeyCheck
// (5166, version 2): the operator program sends candidate key pairs for one
// customer and one client (request header and items); the server answers
// with the first candidate customer key and the first candidate client key
// that match the stored key cookies (the answer's header, no item count).
// EncryptionKeyConversion (5462, version 1): a key in the server's
// stored-secret text form goes in, the same key in the "aes-128-cbc$" form
// comes back (header for header, no items either way).  Each has one
// operation, 0.
//
// Encryption type codes are those of the data ciphers: 1 none, 2 DES, 3 to
// 5 the older AES with 16-, 24- and 32-byte keys, 6 to 8 the current AES.
// The 64-bit ids travel as their low 32 bits.
//
// Every key block and key text is a secret: never logged, and every copy of
// a record holding one wipes it when it goes (so a message clears them with
// itself).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// A key block holds up to this many bytes; a peer's longer key is cut.
constexpr int32_t kEncryptionKeyMax = 128;

// ---- EncryptionKeyCheck ----
// The request header: 16 bytes on the wire.
struct EncryptionKeyCheckReq {
    int64_t m_lAccountID = 0;  // customer.account_id whose cookie counts
    int64_t m_lBoxID = 0;      // qvbox.box_id whose cookie counts
    int32_t m_nAccEncType = 0; // cipher type of the customer's key
    int32_t m_nBoxEncType = 0; // cipher type of the client's key
    static const ApiRecordLayout& Layout();
};
// One pair of candidates, an item of the request: 8 bytes and the two keys,
// each padded, on the wire.
struct EncryptionKeyCheckList {
    EncryptionKeyCheckList() = default;
    EncryptionKeyCheckList(const EncryptionKeyCheckList&) = default;
    EncryptionKeyCheckList& operator=(const EncryptionKeyCheckList&) = default;
    ~EncryptionKeyCheckList();

    int32_t m_nAccKeyLen = 0;                 // 0 to kEncryptionKeyMax
    char m_abAccKey[kEncryptionKeyMax] = {};  // a candidate customer key; never logged
    int32_t m_nBoxKeyLen = 0;                 // 0 to kEncryptionKeyMax
    char m_abBoxKey[kEncryptionKeyMax] = {};  // a candidate client key; never logged
    static const ApiRecordLayout& Layout();
};
// The answer header, the same wire form as an item: the matching keys as
// the request carried them (lengths included).
struct EncryptionKeyCheckResp {
    EncryptionKeyCheckResp() = default;
    EncryptionKeyCheckResp(const EncryptionKeyCheckResp&) = default;
    EncryptionKeyCheckResp& operator=(const EncryptionKeyCheckResp&) = default;
    ~EncryptionKeyCheckResp();

    int32_t m_nAccKeyLen = 0;
    char m_abAccKey[kEncryptionKeyMax] = {};  // never logged
    int32_t m_nBoxKeyLen = 0;
    char m_abBoxKey[kEncryptionKeyMax] = {};  // never logged
    static const ApiRecordLayout& Layout();
};

// ---- EncryptionKeyConversion ----
// The request header: 4 bytes and the key text on the wire.
struct EncryptionKeyConversionReq {
    EncryptionKeyConversionReq() = default;
    EncryptionKeyConversionReq(const EncryptionKeyConversionReq&) = default;
    EncryptionKeyConversionReq& operator=(const EncryptionKeyConversionReq&) = default;
    ~EncryptionKeyConversionReq();

    int32_t m_nKeyType = 0;  // 3 a 16-byte key, 4 a 32-byte key; any other is refused
    std::string m_sKey;      // "aes-128-cbc$" or "aes-256-cbc$" and hex, or the older form; never logged
    static const ApiRecordLayout& Layout();
};
// The answer header: the key text on the wire.
struct EncryptionKeyConversionResp {
    EncryptionKeyConversionResp() = default;
    EncryptionKeyConversionResp(const EncryptionKeyConversionResp&) = default;
    EncryptionKeyConversionResp& operator=(const EncryptionKeyConversionResp&) = default;
    ~EncryptionKeyConversionResp();

    std::string m_sConvertedKey;  // the same key, "aes-128-cbc$" form; never logged
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing; no direction carries items.
struct EncryptionKeyConversionList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(EncryptionKeyCheck_Request_Msg, EncryptionKeyCheckReq, EncryptionKeyCheckList, 5166, 2);
QV_DECLARE_MESSAGE(EncryptionKeyCheck_Response_Msg, EncryptionKeyCheckResp, EncryptionKeyCheckList, 5166, 2);
QV_DECLARE_MESSAGE(EncryptionKeyConversion_Request_Msg, EncryptionKeyConversionReq, EncryptionKeyConversionList,
                   5462, 1);
QV_DECLARE_MESSAGE(EncryptionKeyConversion_Response_Msg, EncryptionKeyConversionResp, EncryptionKeyConversionList,
                   5462, 1);

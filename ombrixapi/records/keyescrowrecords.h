// Records of the client's key escrow (EscrowEncKey, message 4426, version 1):
// the client hands the server the keys with which it encrypts its backup
// data, asks whether they are held, or withdraws them.
//
// The two key blocks are secrets: nothing writes them to a log, a trace or
// an error text, and every copy of the request clears them when it is
// destroyed.  "long" fields are int64_t members that travel as their low 32
// bits and come back sign-extended; every field starts as zero.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Operations of the request frame.
constexpr int kEscrowOpStore = 0;       // escrow the keys of the request
constexpr int kEscrowOpQuery = 1;       // the escrow state
constexpr int kEscrowOpStoreAgain = 2;  // as kEscrowOpStore
constexpr int kEscrowOpWithdraw = 3;    // drop the client's escrowed keys

// A key block: byte 0 the key's length L, then the key padded to whole
// 16-byte blocks and enciphered (AES-CBC under the escrow transport key,
// zero IV); the rest is not read.  127 bytes hold at most 112 bytes of key.
constexpr int kEscrowKeyBlockSize = 128;
constexpr int kMaxEscrowKeyLength = 112;

// Bits of the escrow state (EscrowEncKeyResp::m_nEscrowState): the escrow
// settings' own bits, and what is held for the client.
constexpr int64_t kEscrowEnabled = 0x01;
constexpr int64_t kEscrowMandatory = 0x02;        // with kEscrowEnabled: keys cannot be withdrawn
constexpr int64_t kEscrowPrivateKeyHeld = 0x10;
constexpr int64_t kEscrowAccountKeyHeld = 0x20;

// 276 bytes on the wire.
struct EscrowEncKeyReq {
    int64_t m_nReserved1 = 0;                         // not read by the server
    int32_t m_nPrivateKeyType = 0;                    // box_enc_type
    char m_PrivateKeyBlock[kEscrowKeyBlockSize] = {};  // raw 128; secret
    int32_t m_nAccountKeyType = 0;                    // acc_enc_type; 0: no account key
    char m_AccountKeyBlock[kEscrowKeyBlockSize] = {};  // raw 128, read when the type is not 0; secret
    int64_t m_nReserved2 = 0;                         // not read by the server
    int64_t m_nReserved3 = 0;
    static const ApiRecordLayout& Layout();

    EscrowEncKeyReq() = default;
    EscrowEncKeyReq(const EscrowEncKeyReq&) = default;
    EscrowEncKeyReq& operator=(const EscrowEncKeyReq&) = default;
    ~EscrowEncKeyReq();
};
struct EscrowEncKeyResp {
    int64_t m_nEscrowState = 0;  // operation 1: the settings with kEscrow*Held; 0 otherwise
    static const ApiRecordLayout& Layout();
};
// No items either way.
struct EscrowEncKeyList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(EscrowEncKey_Request_Msg, EscrowEncKeyReq, EscrowEncKeyList, 4426, 1);
QV_DECLARE_MESSAGE(EscrowEncKey_Response_Msg, EscrowEncKeyResp, EscrowEncKeyList, 4426, 1);

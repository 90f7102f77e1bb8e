// Records of the figures a backup client keeps about its backup sets
// (NativeSetInfo, message 4386, version 3): it reports them per set, asks for
// the server's native-size setting, or for the figures the server holds
// (table qvset_size).
//
// "long" fields are int64_t members that travel as their low 32 bits and come
// back sign-extended; every field starts as zero.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Operations of the request frame.
constexpr int kNativeSetInfoOpReport = 0;   // the request's items, one per set
constexpr int kNativeSetInfoOpSetting = 1;  // the native-size setting in the answer's header
constexpr int kNativeSetInfoOpFigures = 2;  // the figures held, as the answer's items

// A reported native size below 0 or above this (2^52) is taken as 0.
constexpr double kMaxNativeSetSize = 4503599627370496.0;

struct NativeSetInfoReq {
    static const ApiRecordLayout& Layout();
};
struct NativeSetInfoResp {
    int64_t m_nNativeSizeSetting = 0;  // operation 1: the server's native-size setting; 0 otherwise
    static const ApiRecordLayout& Layout();
};
// One backup set: 36 bytes on the wire.
struct NativeSetInfoList {
    int64_t m_nBackupSetId = 0;       // req_id
    double m_dNativeSize = 0;         // native_size
    double m_dDeletedSize = 0;        // deleted_size
    int64_t m_nMaxGenerations = 0;    // max_generations
    int64_t m_nMinGenerations = 0;    // min_generations
    int64_t m_nCurrGenerations = 0;   // curr_generations
    int64_t m_nNativeUpdateTime = 0;  // native_upd_time, seconds since 1970 (UTC)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(NativeSetInfo_Request_Msg, NativeSetInfoReq, NativeSetInfoList, 4386, 3);
QV_DECLARE_MESSAGE(NativeSetInfo_Response_Msg, NativeSetInfoResp, NativeSetInfoList, 4386, 3);

// The operator protocol's report branding messages (table report_branding):
// the brandings without their logos (BrandingMeta, 4956/1) and one branding
// with its logo (BrandingItem, 4958/1).  Each is a request/response pair over
// the message template, made by the operator table for its one version.
// BrandingMeta's headers have no fields: such a message is its count and its
// items.
//
// Operations (what the handlers do with them):
//   BrandingMeta  0 delete the brandings the request's items name, one after
//                 the other, stopping at the first that fails; 1 list every
//                 branding by description (the request carries no body)
//   BrandingItem  0 add a branding from the header and the joined logo; 1
//                 replace description, default mark and logo of brand_id;
//                 2 fetch brand_id: the header and the logo as the items
//
// The logo travels as the items, one piece each, in order: joined end to end
// they make the image.  A sender cuts it into pieces of kBrandingLogoPieceMax
// bytes and a shorter last one, and sends an empty logo as no items; a
// receiver takes pieces of any length up to kBrandingLogoPieceMax and keeps
// the first kBrandingLogoPieceMax bytes of a longer one, the next item read
// in step.  The 64-bit numbers travel as their low 32 bits, read back
// sign-extended; the descriptions are growable strings.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bytes of the logo one BrandingItemList carries at most.
constexpr int kBrandingLogoPieceMax = 8000;

// ---- BrandingMeta ----
struct BrandingMetaReq {
    static const ApiRecordLayout& Layout();
};
struct BrandingMetaResp {
    static const ApiRecordLayout& Layout();
};
// One branding without its logo; 12 bytes on the wire with an empty
// description.  Operation 0 reads only brand_id of the request's items.
struct BrandingMetaList {
    int64_t brand_id = 0;
    std::string description;  // the branding's name
    int32_t is_default = 0;   // 1 the default branding, else 0
    static const ApiRecordLayout& Layout();
};

// ---- BrandingItem ----
// The branding a request adds (0), replaces (1) or fetches (2); 12 bytes on
// the wire with an empty description.  Adding ignores brand_id: the database
// gives the new branding its id.  A non-zero is_default makes it the one
// default branding.
struct BrandingItemReq {
    int64_t brand_id = 0;
    std::string description;
    int32_t is_default = 0;
    static const ApiRecordLayout& Layout();
};
// The fetched branding (2) as stored; 0 and empty after 0 and 1.
struct BrandingItemResp {
    int64_t brand_id = 0;
    std::string description;
    int32_t is_default = 0;
    static const ApiRecordLayout& Layout();
};
// One piece of the logo: the length word and the bytes, padded to a
// multiple of 4 (8004 bytes on the wire for a full piece).
struct BrandingItemList {
    int32_t logo_len = 0;                   // bytes held in logo; never above kBrandingLogoPieceMax
    char logo[kBrandingLogoPieceMax] = {};  // the next bytes of the logo image
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BrandingMeta_Request_Msg, BrandingMetaReq, BrandingMetaList, 4956, 1);
QV_DECLARE_MESSAGE(BrandingMeta_Response_Msg, BrandingMetaResp, BrandingMetaList, 4956, 1);
QV_DECLARE_MESSAGE(BrandingItem_Request_Msg, BrandingItemReq, BrandingItemList, 4958, 1);
QV_DECLARE_MESSAGE(BrandingItem_Response_Msg, BrandingItemResp, BrandingItemList, 4958, 1);

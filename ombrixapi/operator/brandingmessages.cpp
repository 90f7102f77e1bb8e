// Layouts and message classes of the report branding messages.
#include "ombrixapi/operator/brandingmessages.h"

// Lays out the branding records and defines their message pairs; description and default mark
// travel in BrandingItem's header, the logo in its items.
QV_RECORD_FIELDS(BrandingMetaReq);
QV_RECORD_FIELDS(BrandingMetaResp);
QV_RECORD_FIELDS(BrandingMetaList, QV_INT32(brand_id), QV_WSTRING(description), QV_INT32(is_default));
QV_RECORD_FIELDS(BrandingItemReq, QV_INT32(brand_id), QV_WSTRING(description), QV_INT32(is_default));
QV_RECORD_FIELDS(BrandingItemResp, QV_INT32(brand_id), QV_WSTRING(description), QV_INT32(is_default));
// logo_len tells how much of logo counts: a 20000-byte image takes items of 8000, 8000 and 4000.
QV_RECORD_FIELDS(BrandingItemList, QV_COUNTED_BYTES(logo_len, logo));

QV_DEFINE_MESSAGE(BrandingMeta_Request_Msg);
QV_DEFINE_MESSAGE(BrandingMeta_Response_Msg);
QV_DEFINE_MESSAGE(BrandingItem_Request_Msg);
QV_DEFINE_MESSAGE(BrandingItem_Response_Msg);

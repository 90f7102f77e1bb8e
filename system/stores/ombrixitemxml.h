// The XML form of an Ombrix::Item (ombrixitem.h): the library's XML
// archives with default flags, the document element holding one item under
// the name "item".
#pragma once

#include "system/stores/ombrixitem.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ombrix
{

// The closing tag of the archive's document element.
extern const char* const XML_CLOSING_TAG;

// Appends XML_CLOSING_TAG unless sText already ends with it (its last
// occurrence followed by nothing).  Texts taken while their archive was
// still open, or cut behind the item, lack it.
void RepairClosingTag(std::string& sText);

// Saves item under "item" into an XML archive and sets sText to the archive's
// text taken while the archive is still open, closing tag repaired: the form
// stored in catalogues.  False (sText unspecified) when the library throws.
// The text carries the library's own archive version (18 with Boost 1.74;
// the clients write 16): a library older than the one that wrote it cannot
// read it back, while this loader reads the older versions.
bool SaveItemToXml(const Item& item, std::string& sText);

// Loads item from the XML text in pText: the text runs to the first zero
// byte or to nLength bytes, whichever comes first.  The closing tag is
// repaired first.  False when the library throws (text not well-formed,
// elements missing or in another order, numbers not numbers); item is then
// partly loaded and should be dropped.
bool LoadItemFromXml(const char* pText, size_t nLength, Item& item);

// Loads item from the data of a decoded extended-data block of an ACL block
// (its kind and data): the kind must be 1; the text starts behind the first
// 4 bytes of the data.  False for another kind, data shorter than 4 bytes,
// or a text LoadItemFromXml refuses.
bool LoadItemFromBlockData(int nKind, const unsigned char* pData, uint32_t nLength, Item& item);

// Loads item from the ACL block of a stored item: nLength bytes holding a
// checksummed block (extendfs/checksummedblock.h) whose payload is the
// block data above.  False for a block that does not decode (short, bad
// lengths, CRC mismatch), whose version (the item's "kind") is not 1, or
// whose text LoadItemFromXml refuses.
bool LoadItemFromAclBlock(const unsigned char* pBytes, uint32_t nLength, Item& item);

} // namespace Ombrix

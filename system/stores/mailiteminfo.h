// The description of one mail item that the backup client stores in the ACL
// block of a mail item's stored file: ten texts and ten numbers, in one of
// two stored layouts.
//
// Legacy layout: fixed offsets, 8-bit texts in 256-byte fields (Text9: 50
// bytes), 32-bit and 16-bit little-endian numbers; a record is at least 2594
// bytes long, of which only the first 2392 are read.
//
// UTF-16 layout: the same twenty members in the same order, packed: a text is
// a 32-bit little-endian byte count (at most 15150) and that many bytes of
// UTF-16LE; Int1, Int2, Int3, Int5, Int6 and Int7 are signed 32-bit, UInt4
// unsigned 32-bit, Short1 to Short3 16-bit, all little-endian.
//
// In memory every text is UTF-8.  The stored-file header says which layout a
// file uses; the caller sets WideLayout before Parse.  Records are written
// (Serialize) in the UTF-16 layout only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MailItemInfo
{
public:
    // Offsets and sizes of the legacy layout.
    static constexpr uint32_t LEGACY_MIN_LENGTH = 2594;
    static constexpr uint32_t LEGACY_TEXT_FIELD = 256;
    static constexpr uint32_t LEGACY_TEXT9_FIELD = 50;
    // Largest byte count of a text in the UTF-16 layout.
    static constexpr uint32_t WIDE_MAX_TEXT_BYTES = 15150;

    std::string Text1;
    int64_t Int1 = 0;
    int64_t Int2 = 0;
    uint16_t Short1 = 0;
    std::string Text2;
    std::string Text3;
    std::string Text4;
    std::string Text5;
    uint16_t Short2 = 0;
    std::string Text6;
    uint16_t Short3 = 0;
    int64_t Int3 = 0;
    uint64_t UInt4 = 0;
    std::string Text7;
    std::string Text8;
    std::string Text9;
    int64_t Int5 = 0;
    int64_t Int6 = 0;
    int64_t Int7 = 0;
    std::string Text10;
    // True: the record is in the UTF-16 layout; false: the legacy layout.
    bool WideLayout = false;

    MailItemInfo() = default;
    virtual ~MailItemInfo() = default;

    // Fills the members from nLength bytes of a stored record in the layout
    // that WideLayout selects (pRecord may be null only when nLength is 0).
    // False: a legacy record shorter than 2594 bytes, or in the UTF-16
    // layout a number cut short or a text byte count above 15150 or above
    // the bytes remaining; the members are then unspecified.  In the UTF-16
    // layout a text whose byte count would start past the end (fewer than 4
    // bytes left) is empty, and bytes behind Text10 are ignored; an odd byte
    // count converts its whole units only and skips all its bytes.
    bool Parse(const unsigned char* pRecord, uint32_t nLength);

    // Replaces out with the record in the UTF-16 layout, whatever WideLayout
    // says: the numbers as their low 32 or 16 bits; each text as writers
    // store it, UTF-16LE units and a zero unit, WIDE_MAX_TEXT_BYTES at most
    // (cut before the character that would pass that, so a surrogate pair
    // is never split, and at the text's first zero character).  Parse with
    // WideLayout set reads it back.
    void Serialize(std::vector<unsigned char>& out) const;
    // The bytes Serialize writes: 94 for empty texts, 2 more for each
    // UTF-16 unit of the texts.
    uint32_t GetSerializedSize() const;

private:
    bool ParseLegacy(const unsigned char* pRecord, uint32_t nLength);
    bool ParseWide(const unsigned char* pRecord, uint32_t nLength);
};

// The tab-separated information files of a media catalogue: UTF-16LE with
// FF FE, one record a line, TAB between fields, CR LF after each line,
// written through the encrypted file stream with the order's key (plain
// without one).  Each text field is cut to its first 2,048 UTF-16 units (at
// a character boundary) before the writer replaces TAB, LF and CR in it.
// Each class writes one file; a writer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/media/mediacatalog.h"
#include "system/streams/tabseparatedfile.h"

// At most this many UTF-16 units of one text field are written.
constexpr size_t kMediaFieldUnits = 2048;

// The longest prefix of the UTF-8 text that holds at most nUnits UTF-16
// units and ends at a character boundary.
std::string CutToUtf16Units(const std::string& sText, size_t nUnits = kMediaFieldUnits);

class CMediaInfoFile : public CTabSeparatedFile {
public:
    CMediaInfoFile() : CTabSeparatedFile(true) {}

protected:
    // One text field, cut to kMediaFieldUnits.
    void Text(const std::string& sText) { AddField(CutToUtf16Units(sText)); }
    void Number(int64_t nValue) { *this << static_cast<long>(nValue); }
    void Short(int64_t nValue) { *this << static_cast<int>(nValue); }
    // A list of texts as one field, its elements joined by form feeds.
    void List(const std::vector<std::string>& texts);
};

// mediafil.txt: 16 columns.
class CMediaFile : public CMediaInfoFile {
public:
    void WriteRecord(const MediaFileRecord& record);
};
// mediapat.txt: 6 columns.
class CMediaPath : public CMediaInfoFile {
public:
    void WriteRecord(const MediaPathRecord& record);
};
// mediamai.txt: 17 columns.
class CMediaMail : public CMediaInfoFile {
public:
    void WriteRecord(const MediaMailRecord& record);
};
// mediaas4.txt: 4 columns.
class CMediaAS400 : public CMediaInfoFile {
public:
    void WriteRecord(const MediaAS400Record& record);
};
// mediacom.txt: 8 columns, the last two always empty.
class CMediaComRef : public CMediaInfoFile {
public:
    void WriteRecord(const MediaComponentRefRecord& record);
};
// mediagap.txt: 39 columns, the file id then the item's data and the
// fields of its document, contact, calendar, e-mail and site parts.  Dates
// held as texts of milliseconds are written as whole seconds (a text that
// is not a number counts as 0); the unnamed fifth column is empty.
class CMediaGapp : public CMediaInfoFile {
public:
    void WriteRecord(int64_t nFileId, const Ombrix::Item& item);
};
// mediaclo.txt: 53 columns.
class CMediaCloud : public CMediaInfoFile {
public:
    void WriteRecord(const Office365ItemRecord& record);
};

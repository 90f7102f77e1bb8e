// Writes tables (named column headers and rows of cells) as a simple UTF-8
// XML document with LF line ends, two blanks per level of indentation:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//
//   <root>
//     <table name="...">
//       <tr>
//         <th>column</th>
//       </tr>
//       <tr>
//         <td>cell</td>
//       </tr>
//     </table>
//   </root>
//
// Output goes through a 65,536-byte buffer that is written to the file
// whenever the next chunk would not fit.  A cell's text is cut to 4,095
// bytes (never inside a UTF-8 sequence), each '<' and '>' in it becomes a
// blank and '&' and '"' are written as entities; in table and column names
// all four are written as entities.
// Only Open reports errors as they happen; a failed write stops all further
// output of the document (so the file is cut, never left with a gap) and is
// reported by Close.  One thread per writer.
//
//   CQvTableXML xml;
//   if (!xml.Open("customer_history", sPath.c_str(), error)) ...
//   xml.BeginTable("jobs", {"Name", "Size"});
//   xml.AddCell("daily").AddCell(4096L);
//   xml.EndRow();
//   xml.Close();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ombrixapi/apierror.h"
#include "system/streams/filestream.h"
#include "util/charbuffer.h"

class CQvTableXML {
public:
    // Size of the output buffer.
    static constexpr unsigned BUFFER_SIZE = 65536;
    // Longest cell text written, in bytes before '&' and '"' are escaped.
    static constexpr size_t MAX_CELL_TEXT = 4095;

    CQvTableXML() = default;
    CQvTableXML(const CQvTableXML&) = delete;
    CQvTableXML& operator=(const CQvTableXML&) = delete;
    // Closes an open document.
    virtual ~CQvTableXML();

    // Starts a new document in the file at pszPath (created or truncated)
    // with the root element pszRoot, after closing a document that is still
    // open.  Fails with "QVERR_INVALID_ARG" for a null path or a root name
    // that is not a plain XML name (ASCII letters, digits, '_', '-', '.'; not
    // starting with a digit, '-' or '.'), with "QVERR_NOT_ENOUGH_MEMORY" when the buffer
    // cannot be had, and with the file API's error plus " (path)" when the
    // file cannot be opened; no document is open after a failure to open.
    bool Open(const char* pszRoot, const char* pszPath, CApiError& error);

    // Closes an open table and starts a new one; with columns, writes their
    // header row.  Ignored while no document is open.
    void BeginTable(const char* pszName, const std::vector<std::string>& columns);

    // Adds a cell to the current row (starting the row when needed).
    // Numbers are written as "%d", "%ld", "%lld" and "%lf" write them.
    CQvTableXML& AddCell(std::string_view text);
    CQvTableXML& AddCell(const char* pszText) { return AddCell(std::string_view(pszText ? pszText : "")); }
    CQvTableXML& AddCell(const std::string& sText) { return AddCell(std::string_view(sText)); }
    CQvTableXML& AddCell(int nValue) { return AddNumber(nValue); }
    CQvTableXML& AddCell(long nValue) { return AddNumber(nValue); }
    CQvTableXML& AddCell(long long nValue) { return AddNumber(nValue); }
    CQvTableXML& AddCell(double dValue) { return AddNumber(dValue); }

    // Ends an open row; the next cell begins a new row in any case.
    void EndRow();

    // Ends an open row and table, writes the document's end and the rest of
    // the buffer and closes the file.  True when no document was open or
    // every write and the close succeeded; otherwise false with the first
    // error in *pError (when given).
    bool Close(CApiError* pError = nullptr);

    bool IsDocumentOpen() const { return m_bDocumentOpen; }
    bool IsTableOpen() const { return m_bTableOpen; }

    // Whether a text is a name that may be written as the root element.
    static bool IsPlainXmlName(std::string_view name);
    // The text with '&', '<', '>' and '"' replaced by their entities.
    static std::string Escape(std::string_view text);
    // A cell's text as written: '<' and '>' become blanks, '&' is "&amp;";
    // anything else (quotes included) stays as it is.
    static std::string CellText(std::string_view text);
    // The text cut to at most nMaxBytes bytes without splitting a UTF-8
    // sequence.
    static std::string_view CutUtf8(std::string_view text, size_t nMaxBytes);

private:
    template <typename T>
    CQvTableXML& AddNumber(T value)
    {
        // std::to_string formats as "%d", "%ld", "%lld" and "%f" do.
        return AddCell(std::string_view(std::to_string(value)));
    }

    void BeginRowIfNeeded();
    void CloseTable();
    // Appends a chunk to the buffer, writing the buffer out first when the
    // chunk would not fit.  Dropped while no document is open or after a
    // failed write.
    void Put(std::string_view chunk);
    void WriteOut(const char* pData, size_t nLength);
    void Flush();

    bool m_bDocumentOpen = false;
    bool m_bTableOpen = false;
    bool m_bRowStart = true;
    CQvBinaryFileStream m_File;
    std::string m_sRoot;
    std::string m_sPath;
    CCharBuffer m_Buffer;
    // The first failed write of the open document (number 0: none).
    CApiError m_WriteError;
};

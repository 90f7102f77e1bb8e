// The XML input archive that item records are loaded with: the library's
// XML input archive in every respect but the check of closing tags.
//
// The library's own check reads the expected element name at the length of
// the name it parsed, so a closing tag longer than the expected name makes
// it read past that name (by as many bytes as the tag is longer: an
// arbitrary read, driven by the stored text).  This archive compares the
// two names as strings instead.  Loading is otherwise the same: the same
// grammar, header and attribute handling, the same exceptions; a closing
// tag of another name throws xml_archive_exception(xml_archive_tag_mismatch)
// as before, the document element's closing tag is not compared.
//
// Nor does it read the archive's closing tag in its destructor: the
// library's archive does, and a failure there (a stream gone bad behind a
// complete item) throws out of the destructor and ends the process.  Call
// Finish after loading instead; its failure throws like any other.
#pragma once

#include <boost/archive/xml_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>

#include <cstddef>
#include <istream>

class CItemXmlIArchive : public boost::archive::xml_iarchive_impl<CItemXmlIArchive>
{
public:
    // Reads the archive header (throws as the library's archive does).
    // nTextLength is the length of the text in the stream: a list may not
    // count more entries than it could hold ("<item></item>" each, 13
    // characters), so a damaged count never makes the list reserve or
    // build more entries than the text's length allows.
    CItemXmlIArchive(std::istream& is, size_t nTextLength);
    ~CItemXmlIArchive() override;

    // Reads what follows the loaded objects up to the archive's closing tag
    // (a missing tag is accepted, as by the library's archive); throws
    // archive_exception when the stream has failed.
    void Finish();

protected:
    friend class boost::archive::detail::interface_iarchive<CItemXmlIArchive>;
    friend class boost::archive::basic_xml_iarchive<CItemXmlIArchive>;
    friend class boost::archive::load_access;

    using boost::archive::xml_iarchive_impl<CItemXmlIArchive>::load;
    // A list's count; throws archive_exception (input_stream_error) above
    // the bound.
    void load(boost::serialization::collection_size_type& count);

    void load_start(const char* pszName);
    void load_end(const char* pszName);

private:
    // Open named elements; the document element's is the first.
    unsigned m_nDepth = 0;
    size_t m_nMaxEntries;
};

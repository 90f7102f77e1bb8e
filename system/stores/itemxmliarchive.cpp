// The library's XML input archive, instantiated for CItemXmlIArchive, with
// a closing-tag check that stays within the expected name.
#include "system/stores/itemxmliarchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/serialization/throw_exception.hpp>

namespace boost
{
namespace archive
{
template class detail::archive_serializer_map<CItemXmlIArchive>;
template class basic_xml_iarchive<CItemXmlIArchive>;
template class xml_iarchive_impl<CItemXmlIArchive>;
} // namespace archive
} // namespace boost

// no_header keeps the base destructor from reading the closing tag; the
// header is read here all the same.
CItemXmlIArchive::CItemXmlIArchive(std::istream& is, size_t nTextLength)
    : xml_iarchive_impl<CItemXmlIArchive>(is, boost::archive::no_header),
      m_nMaxEntries(nTextLength / (sizeof("<item></item>") - 1))
{
    init();
}

void CItemXmlIArchive::Finish()
{
    gimpl->windup(get_is());
}

CItemXmlIArchive::~CItemXmlIArchive() = default;

void CItemXmlIArchive::load(boost::serialization::collection_size_type& count)
{
    xml_iarchive_impl<CItemXmlIArchive>::load(count);
    if (static_cast<size_t>(count) > m_nMaxEntries)
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
}

void CItemXmlIArchive::load_start(const char* pszName)
{
    basic_xml_iarchive<CItemXmlIArchive>::load_start(pszName);
    if (pszName)
        ++m_nDepth;
}

void CItemXmlIArchive::load_end(const char* pszName)
{
    if (!pszName)
        return;
    if (!gimpl->parse_end_tag(get_is()))
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
    if (m_nDepth > 0 && --m_nDepth == 0)
        return;
    if (gimpl->rv.object_name != pszName)
        boost::serialization::throw_exception(boost::archive::xml_archive_exception(
            boost::archive::xml_archive_exception::xml_archive_tag_mismatch, pszName));
}

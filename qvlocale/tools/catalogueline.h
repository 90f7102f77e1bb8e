// One line of catalog.txt: message name, TAB, variant code, TAB, text.
// Shared by the build-time generator and the tests that read the catalogue
// the way the generator does.
#pragma once

#include <string>

enum class CatalogueLineKind {
    Skip,       // empty, or a comment starting with '#'
    Variant,    // name, variant code and text filled in
    Malformed,  // fewer than two TABs
};

struct CatalogueLine {
    std::string sName;
    std::string sCode;
    std::string sText;
};

// Splits one line (a trailing CR is ignored); only a Variant line fills out.
inline CatalogueLineKind ParseCatalogueLine(std::string sLine, CatalogueLine& out)
{
    if (!sLine.empty() && sLine.back() == '\r')
        sLine.pop_back();
    if (sLine.empty() || sLine[0] == '#')
        return CatalogueLineKind::Skip;
    const size_t nTab1 = sLine.find('\t');
    const size_t nTab2 = nTab1 == std::string::npos ? nTab1 : sLine.find('\t', nTab1 + 1);
    if (nTab2 == std::string::npos)
        return CatalogueLineKind::Malformed;
    out.sName = sLine.substr(0, nTab1);
    out.sCode = sLine.substr(nTab1 + 1, nTab2 - nTab1 - 1);
    out.sText = sLine.substr(nTab2 + 1);
    return CatalogueLineKind::Variant;
}

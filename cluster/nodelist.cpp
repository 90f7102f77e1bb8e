#include "cluster/nodelist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ombrixapi/apierror.h"

namespace {

constexpr size_t kMaxLineBytes = 4095;
constexpr int32_t kSystemErrorType = 0x307;

} // namespace

std::vector<std::string> SplitNodeListLines(const std::string& sText)
{
    std::vector<std::string> lines;
    size_t nPos = sText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (nPos < sText.size()) {
        const size_t nEnd = sText.find_first_of("\r\n", nPos);
        const size_t nLineEnd = nEnd == std::string::npos ? sText.size() : nEnd;
        const size_t nLength = std::min(nLineEnd - nPos, kMaxLineBytes);
        // A NUL inside a line ends it, as it would for a line buffer.
        std::string sLine = sText.substr(nPos, nLength).c_str();
        if (!sLine.empty())
            lines.push_back(std::move(sLine));
        nPos += nLength;
        // A cut line goes on as the next line; a whole one skips its end.
        if (nPos == nLineEnd && nPos < sText.size())
            ++nPos;
    }
    return lines;
}

bool ParseNodeLine(const std::string& sLine, NodeEntry& node)
{
    std::string sText = sLine.substr(0, sLine.find('#'));
    // One byte more than a host may have: a longer token fills the buffer
    // and is refused below rather than read in part.
    char szHost[kMaxNodeHostBytes + 2];
    int nPort = 0;
    if (std::sscanf(sText.c_str(), "%1025s%d", szHost, &nPort) != 2)
        return false;
    if (std::strlen(szHost) > kMaxNodeHostBytes)
        return false;
    node = NodeEntry{szHost, nPort};
    return true;
}

std::vector<NodeEntry> ParseNodeList(const std::string& sText)
{
    std::vector<NodeEntry> nodes;
    for (const std::string& sLine : SplitNodeListLines(sText)) {
        NodeEntry node;
        if (ParseNodeLine(sLine, node))
            nodes.push_back(std::move(node));
    }
    return nodes;
}

bool ReadNodeListFile(const std::string& sPath, std::vector<NodeEntry>& nodes, CApiError& error)
{
    errno = 0;
    std::ifstream file(sPath, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    if (!file || file.bad()) {
        const int nError = errno != 0 ? errno : EIO;
        error.SetError(nError, std::strerror(nError), kSystemErrorType);
        error.AddErrorText(sPath.c_str());
        return false;
    }
    nodes = ParseNodeList(text.str());
    return true;
}

std::string JoinNodeListLines(const std::vector<std::string>& lines)
{
    std::string sText;
    for (const std::string& sLine : lines) {
        sText += sLine;
        sText += '\n';
    }
    return sText;
}

std::string AddedNodeLine(const std::string& sHost, int nPort, const std::string& sDate)
{
    return sHost + " " + std::to_string(nPort) + " # Added, " + sDate;
}

std::string DeletedNodeLine(const std::string& sLine, const std::string& sDate)
{
    return "# " + sLine + " # Deleted, " + sDate;
}

bool IsValidNodeHost(const std::string& sHost)
{
    if (sHost.empty() || sHost.size() > kMaxNodeHostBytes)
        return false;
    // Letters, digits, '.' and '-' only: a name or an IPv4 address, never a
    // text that could start a comment or a line of its own.
    return std::all_of(sHost.begin(), sHost.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

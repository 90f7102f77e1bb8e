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

void AddNodeLine(std::string sLine, std::vector<ClusterNode>& nodes)
{
    const size_t nComment = sLine.find('#');
    if (nComment != std::string::npos)
        sLine.resize(nComment);
    char szHost[kMaxLineBytes + 1];
    int nPort = 0;
    if (std::sscanf(sLine.c_str(), "%4095s%d", szHost, &nPort) == 2)
        nodes.push_back(ClusterNode{szHost, nPort});
}

} // namespace

std::vector<ClusterNode> ParseNodeList(const std::string& sText)
{
    std::vector<ClusterNode> nodes;
    size_t nPos = sText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (nPos < sText.size()) {
        const size_t nEnd = sText.find_first_of("\r\n", nPos);
        const size_t nLineEnd = nEnd == std::string::npos ? sText.size() : nEnd;
        const size_t nLength = std::min(nLineEnd - nPos, kMaxLineBytes);
        // A NUL inside a line ends it, as it would for a line buffer.
        const std::string sLine = sText.substr(nPos, nLength).c_str();
        if (!sLine.empty())
            AddNodeLine(sLine, nodes);
        nPos += nLength;
        // A cut line goes on as the next line; a whole one skips its end.
        if (nPos == nLineEnd && nPos < sText.size())
            ++nPos;
    }
    return nodes;
}

bool ReadNodeListFile(const std::string& sPath, std::vector<ClusterNode>& nodes, CApiError& error)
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

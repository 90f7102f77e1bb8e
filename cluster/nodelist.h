// The node list of a cluster: the file "config" in the directory "cluster"
// of the backup root.  Each node line names a node's host and the TCP port
// of its cluster listener; line n (counting node lines only) is the node
// whose cluster id is n.
#pragma once

#include <string>
#include <vector>

class CApiError;

struct ClusterNode {
    std::string m_sHost;  // host name or address, as written in the file
    int m_nPort = 0;      // the node's cluster listener port
};

// The nodes of a node-list file's contents, in file order.  A UTF-8
// byte-order mark at the start is skipped; lines end at CR or LF, empty
// lines are skipped and a line longer than 4095 bytes is cut there (its
// remainder is read as the next line); everything from the first '#' on is a
// comment.  A line is a node line when it holds a token of non-blank
// characters followed by a decimal number (as sscanf "%s%d" reads them);
// text after the number is ignored; other lines are no nodes.
std::vector<ClusterNode> ParseNodeList(const std::string& sText);

// Reads and parses the file.  False with the system's error (category 7)
// and the path as extra text when the file cannot be read.
bool ReadNodeListFile(const std::string& sPath, std::vector<ClusterNode>& nodes, CApiError& error);

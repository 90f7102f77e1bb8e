// The node list of a cluster: the file "config" in the directory "cluster"
// of the backup root.  Each node line names a node's host and the TCP port
// of its cluster listener; line n (counting node lines only) is the node
// whose cluster id is n.
#pragma once

#include <string>
#include <vector>

class CApiError;

struct NodeEntry {
    std::string m_sHost;  // host name or address, as written in the file
    int m_nPort = 0;      // the node's cluster listener port
};

// Longest host token of a node line; a line whose host is longer is no node.
constexpr size_t kMaxNodeHostBytes = 1024;

// The lines of a node-list file's contents, as the reader takes them: a
// UTF-8 byte-order mark at the start is skipped; lines end at CR or LF and
// empty lines are skipped; a line longer than 4095 bytes is cut there (its
// remainder is the next line); a NUL ends its line's text.
std::vector<std::string> SplitNodeListLines(const std::string& sText);

// Whether the line is a node line, and its node: everything from the first
// '#' on is a comment; what is left must hold a token of non-blank
// characters (at most kMaxNodeHostBytes) followed by a decimal number (as
// sscanf "%s%d" reads them); text after the number is ignored.
bool ParseNodeLine(const std::string& sLine, NodeEntry& node);

// The nodes of a node-list file's contents, in file order (the lines of
// SplitNodeListLines that are node lines).
std::vector<NodeEntry> ParseNodeList(const std::string& sText);

// Reads and parses the file.  False with the system's error (category 7)
// and the path as extra text when the file cannot be read.
bool ReadNodeListFile(const std::string& sPath, std::vector<NodeEntry>& nodes, CApiError& error);

// The file's contents as the writers put it back: every line of
// SplitNodeListLines in order, each followed by one LF (so CR LF becomes LF
// and a leading byte-order mark is dropped).
std::string JoinNodeListLines(const std::vector<std::string>& lines);

// The line of a node added by the server: "<host> <port> # Added, <date>".
std::string AddedNodeLine(const std::string& sHost, int nPort, const std::string& sDate);
// A node line put out of the list: "# <line> # Deleted, <date>".
std::string DeletedNodeLine(const std::string& sLine, const std::string& sDate);

// Whether the host can be written as a node line's host: 1 to
// kMaxNodeHostBytes bytes, each an ASCII letter, a digit, '.' or '-' (so
// the line reads back as that very node and adds no other line).
bool IsValidNodeHost(const std::string& sHost);

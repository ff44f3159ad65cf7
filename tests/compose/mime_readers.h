// Composed messages read back by two independent MIME parsers: Python's email package
// (tests/compose/read_mime.py) and GMime 3 (tests/gmime/gmime_tree.cpp), each run on a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillpost::test {

struct MimeLeaf {
    std::string type;
    std::string filename;  // "-" when the part has none
    std::string cid;       // without angle brackets; "-" when none
    std::string sha256;    // of the decoded bytes
    std::string headers;   // Python only: the part's header names, joined by ","
    std::string text;      // Python only: a text part's decoded text as a JSON string, else "-"
};

struct MimeReading {
    std::string tree;  // e.g. "multipart/mixed(text/plain,application/pdf)"
    std::vector<MimeLeaf> leaves;
    std::string defects;  // Python only
};

MimeReading ReadWithPython(std::string_view message);
MimeReading ReadWithGMime(std::string_view message);

// The mailboxes of From, Reply-To, To and Cc as each parser reads them, one line "field\tname\taddress"
// each (tests/compose/read_addresses.py, whose last line lists the header defects; gmime_tree --addresses).
std::string AddressesWithPython(std::string_view message);
std::string AddressesWithGMime(std::string_view message);
std::string Sha256Hex(std::string_view bytes);

}  // namespace quillpost::test

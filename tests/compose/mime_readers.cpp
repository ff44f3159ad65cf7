// Running the two MIME readers on a message written to a temporary file and splitting their lines.
#include "tests/compose/mime_readers.h"

#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace quillpost::test {
namespace {

// Runs an external MIME parser on a composed message and turns its text output into a MimeReading,
// or hands that output back unparsed for the address listings. Both structure readers are expected
// to print the same format: the tree on the first line, then one tab-separated line for each leaf,
// with an optional line that starts with "defects:". ReadWithPython and ReadWithGMime go through
// RunReader to RunOn and ParseReading, while the two address functions stop at RunOn.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

MimeReading ParseReading(const std::string& output) {
    MimeReading reading;
    std::istringstream in(output);
    std::getline(in, reading.tree);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test; substr(8) then skips the eight characters of "defects:".
        if (line.rfind("defects:", 0) == 0) {
            reading.defects = line.substr(8);
            continue;
        }
        std::vector<std::string> f = Fields(line);
        // Pads a short line with empty strings so that f[0] to f[5] exist; fields beyond the sixth
        // are dropped.
        f.resize(6, "");
        reading.leaves.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return reading;
}

std::string RunOn(const std::string& program, std::string_view message) {
    TempDir dir;
    const auto file = dir.path() / "message.eml";
    WriteFile(file, message);
    return CommandOutput(program + " '" + file.string() + "'");
}

MimeReading RunReader(const std::string& program, std::string_view message) {
    return ParseReading(RunOn(program, message));
}

}  // namespace

MimeReading ReadWithPython(std::string_view message) {
    return RunReader(std::string(kSystemPython) + " '" + SourcePath("tests/compose/read_mime.py").string() + "'", message);
}

MimeReading ReadWithGMime(std::string_view message) { return RunReader(QUILLPOST_GMIME_TREE, message); }

std::string AddressesWithPython(std::string_view message) {
    return RunOn(std::string(kSystemPython) + " '" + SourcePath("tests/compose/read_addresses.py").string() + "'",
                 message);
}

std::string AddressesWithGMime(std::string_view message) {
    return RunOn(std::string(QUILLPOST_GMIME_TREE) + " --addresses", message);
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two hex digits and the null that snprintf adds.
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace quillpost::test

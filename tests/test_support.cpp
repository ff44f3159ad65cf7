/*
 * Gives the tests scratch folders, whole-file reads and writes, pinning to one processor, text
 * conversions and child processes. Python scripts and shell commands go through one pipe helper
 * that hands back stdout and the wait status, and its two callers treat that status differently. A
 * file that cannot be read or written, or a pipe that cannot be opened, throws std::runtime_error,
 * while a command's bad exit is recorded as a gtest failure.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quillpost::test {

OnOneProcessor::OnOneProcessor() {
    // Saved before the mask is narrowed, because the destructor restores exactly this set.
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    held_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

OnOneProcessor::~OnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::path(QUILLPOST_BINARY_DIR) / "test-tmp";
    std::filesystem::create_directories(base);
    // create_directory returns false for a folder that already exists, so a number already taken
    // draws another one; other errors throw and end the loop.
    for (;;) {
        path_ = base / ("t" + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bstr MakeBstr(std::string_view utf8) {
    std::u16string wide;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        // The lead byte's high bits give the number of continuation bytes: for C3 B6, C3 >> 5 is
        // 6, so cp starts at 3 with one byte to come, and (3 << 6) | 36 hex makes U+00F6.
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            // Beyond U+FFFF a surrogate pair is needed: U+1F600 leaves F600 hex, which gives D83D
            // and DE00.
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    return Bstr(wide);
}

std::string Utf8(BSTR text) {
    std::string out;
    const ULONG n = SysStringLen(text);
    for (ULONG i = 0; i < n; ++i) {
        char32_t cp = text[i];
        // ++i consumes the low half together with the high one. A high surrogate in last place has
        // no partner and is encoded alone, as three bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::filesystem::path SourcePath(std::string_view relative) {
    return std::filesystem::path(QUILLPOST_SOURCE_DIR) / relative;
}

namespace {

// The command's stdout (with whatever redirection the command names) and its exit status.
std::string RunCommand(const std::string& command, int& status) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    // release() keeps the deleter from closing the pipe a second time; the deleter is there for an
    // append that throws. The result is a wait status, so exit code 1 reads as 256.
    status = pclose(pipe.release());
    return output;
}

}  // namespace

std::vector<std::string> PythonLines(std::string_view script, const std::vector<std::filesystem::path>& files) {
    std::string command = std::string(kSystemPython) + " '" + SourcePath(script).string() + "'";
    for (const auto& file : files) command += " '" + file.string() + "'";
    command += " 2>&1";
    int status = 0;
    const std::string output = RunCommand(command, status);
    std::vector<std::string> lines;
    // A final newline adds no empty entry, but an empty line in between does: "a\n\nb" gives "a",
    // "" and "b".
    for (size_t pos = 0; pos < output.size();) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string JsonText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be
                // negative and be escaped instead of copied.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}
std::string CommandOutput(const std::string& command) {
    int status = 0;
    std::string output = RunCommand(command, status);
    EXPECT_EQ(status, 0) << command;
    return output;
}

}  // namespace quillpost::test

// Reading mailboxes. An mbox is read line by line, so a file of any size costs the memory of its
// largest message. A "From " line starts a message at the start of the file or after an empty
// line: a writer that left a body line unquoted does not cut its message in two there.
#include "tools/quillpost/mailbox_reader.h"

#include "compose/resource_read.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quillpost::cli {
namespace {

namespace fs = std::filesystem;

bool IsFromLine(std::string_view line) {
    return line.starts_with("From ");
}

bool IsEmptyLine(std::string_view line) {
    return line.empty() || line == "\r";
}

// mboxrd: ">From ", ">>From " and so on lose one ">".
std::string_view Unquoted(std::string_view line) {
    const size_t quotes = line.find_first_not_of('>');
    return quotes > 0 && quotes != std::string_view::npos && IsFromLine(line.substr(quotes)) ? line.substr(1) : line;
}

void ReadMbox(std::ifstream& in, const std::function<void(std::string_view)>& visit) {
    std::string message, line;
    bool previousEmpty = true, started = false;
    const auto finish = [&] {
        // The empty line before the next "From " line separates; it is no part of the message.
        if (message.ends_with("\n\n")) message.pop_back();
        else if (message.ends_with("\n\r\n")) message.resize(message.size() - 2);
        if (started) visit(message);
        message.clear();
    };
    while (std::getline(in, line)) {
        if (previousEmpty && IsFromLine(line)) {
            finish();
            started = true;
            previousEmpty = false;
            continue;
        }
        previousEmpty = IsEmptyLine(line);
        message.append(Unquoted(line));
        message.push_back('\n');
    }
    finish();
}

std::string ReadFile(const fs::path& path, const std::function<void(std::string_view)>& visit) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return path.string() + ": not a message file, mbox file or Maildir folder\n";
    std::ifstream in(path, std::ios::binary);
    char first[5] = {};
    in.read(first, sizeof first);
    const std::string_view start(first, static_cast<size_t>(in.gcount()));
    in.clear();
    in.seekg(0);
    if (!in) return path.string() + ": cannot be read\n";
    if (IsFromLine(start)) {
        ReadMbox(in, visit);
        return in.bad() ? path.string() + ": cannot be read to its end\n" : std::string();
    }
    in.close();
    std::string bytes, text;
    if (!ReadFileToString(path.string(), "ReadMailbox", bytes, text)) return path.string() + ": " + text;
    visit(bytes);
    return {};
}

std::string ReadMaildir(const fs::path& folder, const std::function<void(std::string_view)>& visit) {
    std::vector<fs::path> files;
    std::string problems;
    for (const char* sub : {"new", "cur"}) {
        std::error_code error;
        if (!fs::is_directory(folder / sub, error)) continue;
        for (fs::directory_iterator it(folder / sub, error), end; !error && it != end; it.increment(error))
            if (!it->path().filename().string().starts_with(".")) files.push_back(it->path());
        if (error) problems += (folder / sub).string() + ": " + error.message() + "\n";
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& file : files) problems += ReadFile(file, visit);
    return problems;
}

}  // namespace

std::string ReadMailbox(const std::string& path, const std::function<void(std::string_view message)>& visit) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) return path + ": " + error.message() + "\n";
    if (fs::is_directory(status)) {
        if (!fs::is_directory(fs::path(path) / "new") && !fs::is_directory(fs::path(path) / "cur"))
            return path + ": a folder without new/ or cur/, so no Maildir\n";
        return ReadMaildir(path, visit);
    }
    return ReadFile(path, visit);
}

}  // namespace quillpost::cli

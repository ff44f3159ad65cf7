// "@FILE" values of the command line, shared by the generic mode and quillpost send.
#include "tools/quillpost/argument_value.h"

#include "tools/quillpost/cli_error.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillpost::cli {
namespace {

bool NamesFile(const std::string& argument) { return argument.size() >= 2 && argument[0] == '@' && argument[1] != '@'; }

}  // namespace

std::string ArgumentValue(const std::string& argument) {
    if (argument.size() < 2 || argument.front() != '@') return argument;
    if (argument[1] == '@') return argument.substr(1);
    const std::string path = argument.substr(1);
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw UsageError("'" + argument + "': " + path + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("'" + argument + "': cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string OneLineArgumentValue(const std::string& argument) {
    std::string value = ArgumentValue(argument);
    if (NamesFile(argument)) {
        if (value.ends_with('\n')) value.pop_back();
        if (value.ends_with('\r')) value.pop_back();
    }
    return value;
}

bool AsksForHelp(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == "--help" || argument == "-h"; });
}

}  // namespace quillpost::cli

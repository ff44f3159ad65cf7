// Command-line values that stand for a file's content: "@FILE" is the content of FILE, "@@..." the
// text with one "@" less (so a value may still start with "@").
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

// Throws UsageError when FILE is a folder or cannot be read.
std::string ArgumentValue(const std::string& argument);

// ArgumentValue for a one-line value: a file's line end at its end is not part of it.
std::string OneLineArgumentValue(const std::string& argument);

// --help or -h is among the arguments: the action prints its usage and does nothing else.
bool AsksForHelp(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli

// Runs a program (the built quillpost program, or a checker such as Python) as a child process and
// collects what it wrote and its exit status. The child gets a session of its own (no controlling
// terminal) and /dev/null as stdin, as in CI.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillpost::test {

struct CliResult {
    int exitCode = -1;  // -1 when the program did not end normally
    std::string out;
    std::string err;
};

// argv[0] is the program's path. environment: variables to set on top of the test's own;
// QUILLPOST_PASSWORD is removed unless given.
CliResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});
// RunProgram of the quillpost program with these arguments.
CliResult RunCli(const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace quillpost::test

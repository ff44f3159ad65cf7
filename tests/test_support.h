// Shared helpers for the tests: temporary folders, files, and BSTR shorthands.
#pragma once

#include <quillpost/automation.h>

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillpost::test {

// A fresh folder under the build tree, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Keeps the calling thread, and the threads it starts meanwhile, on the processor it runs on, and
// gives it back its processors with the object.
class OnOneProcessor {
public:
    OnOneProcessor();
    ~OnOneProcessor();
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;
    bool held() const { return held_; }  // the system took the one processor

private:
    cpu_set_t before_;
    bool held_ = false;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// UTF-8 <-> BSTR, independent of the code-page layer under test.
Bstr MakeBstr(std::string_view utf8);
std::string Utf8(BSTR text);

// The Debian interpreter, which sees Debian's Python packages (aiosmtpd, dkim).
inline constexpr const char* kSystemPython = "/usr/bin/python3";
std::filesystem::path SourcePath(std::string_view relative);
// Runs a script of the source tree with that interpreter on the files; its output (stderr too),
// one entry per line.
std::vector<std::string> PythonLines(std::string_view script, const std::vector<std::filesystem::path>& files);
// A JSON string as Python's json.dumps(ensure_ascii=False) writes one.
std::string JsonText(std::string_view text);
// What a shell command writes to stdout; fails the test when it cannot be started or exits non-zero.
std::string CommandOutput(const std::string& command);

// Polls the condition every 20 ms until it holds or the limit passes; its last value.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace quillpost::test

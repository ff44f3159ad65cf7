// The atomic file writer: a file appears whole under a name of its own, or nothing is left behind,
// also when the kernel cuts a write short and then refuses the rest (a file-size limit).
#include "platform/system/atomic_file.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace quillpost::test {
namespace {

// Checks the three writers by their return value, where 0 means success, and by what they leave on
// disk. Each test works in a temporary folder of its own, so this count of its entries also shows
// up stray temporary files. One test sets threads against each other, one compares writing with
// replacing, and one makes the kernel refuse the data.
size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, ConcurrentWritersGetDistinctWholeFiles) {
    TempDir dir;
    constexpr int kThreads = 8, kEach = 50;
    // Each thread appends only to its own list, so no lock is needed; the lists are read after the
    // join.
    std::vector<std::vector<std::string>> paths(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string path;
                // The number makes every message different: thread 2 at i = 3 writes "message
                // 103", and the whole run covers 0 to 399.
                ASSERT_EQ(WriteNewFileAtomically(dir.path().string(), ".eml", "message " + std::to_string(t * kEach + i),
                                                 &path),
                          0u);
                paths[t].push_back(path);
            }
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> contents, names;
    for (const auto& list : paths)
        for (const auto& path : list) {
            names.insert(path);
            contents.insert(ReadFile(path));
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            // The mask drops the file type bits; what remains must be read and write for the owner
            // alone.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    // Fewer than 400 names would mean two writers were given the same path, and fewer contents
    // that one message overwrote another.
    EXPECT_EQ(names.size(), size_t{kThreads * kEach});
    EXPECT_EQ(contents.size(), size_t{kThreads * kEach});
    EXPECT_EQ(EntriesIn(dir.path()), size_t{kThreads * kEach});  // no temporary file left
}

TEST(AtomicFile, NamedWritesNeverReplaceAndReplacementsDo) {
    TempDir dir;
    const std::string path = (dir.path() / "state").string();
    EXPECT_EQ(WriteFileAtomically(path, "first"), 0u);
    // An existing file is refused with 80 and keeps its content.
    EXPECT_EQ(WriteFileAtomically(path, "second"), 80u);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(ReplaceFileAtomically(path, "third"), 0u);
    EXPECT_EQ(ReadFile(path), "third");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // A missing folder is reported, not created. The null pointer means the caller doesn't want
    // the new path.
    EXPECT_EQ(WriteNewFileAtomically((dir.path() / "missing").string(), ".eml", "x", nullptr), 3u);
}

TEST(AtomicFile, AWriteCutShortAndThenRefusedLeavesNothing) {
    TempDir dir;
    // Past the limit write() first writes what fits, then fails with EFBIG (SIGXFSZ ignored).
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered, since a process may raise that again up to its hard limit
    // without privileges.
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Of the 100000 bytes at most 4096 fit into a file, so neither call can finish.
    const uint32_t error = WriteNewFileAtomically(dir.path().string(), ".eml", std::string(100000, 'x'), nullptr);
    const uint32_t replaceError = ReplaceFileAtomically((dir.path() / "state").string(), std::string(100000, 'x'));
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error, 0u);
    EXPECT_NE(replaceError, 0u);
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

}  // namespace
}  // namespace quillpost::test

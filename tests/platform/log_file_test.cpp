// The log writer: records appended unchanged, nothing created without a path, concurrent writers.
#include "tests/test_support.h"

#include "platform/system/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillpost {
namespace {

// Sends records through WriteLogText into temporary folders and compares the resulting bytes. Each
// call names the path again, so concurrent writers in the tests share nothing but the file. For
// those tests Record builds text that can be computed again from writer and sequence number, and
// CheckAllRecords parses the finished file and rebuilds every record to find split, missing or
// reordered ones.
TEST(LogFile, NothingToDoIsSuccessAndCreatesNothing) {
    test::TempDir dir;
    EXPECT_TRUE(WriteLogText("", "text"));
    const auto path = dir.path() / "log.txt";
    EXPECT_TRUE(WriteLogText(path.string(), ""));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LogFile, RecordsAppendedUnchanged) {
    test::TempDir dir;
    const auto path = dir.path() / "session.log";
    // The explicit length of 10 keeps the embedded NUL; built from the bare literal, the string
    // would end after "nul".
    const std::string records[] = {"DATE: 22 Dec 2026\r\n", "no line end", std::string("nul\0byte\r\n", 10),
                                   "\xff\xfe binary\n"};
    std::string expected;
    for (const auto& r : records) {
        ASSERT_TRUE(WriteLogText(path.string(), r));
        expected += r;
    }
    EXPECT_EQ(test::ReadFile(path), expected);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Group and other write bits are masked out, so 0664 and 0644 both pass whatever the umask
    // does to those bits.
    EXPECT_EQ(info.st_mode & 0777 & ~0022, 0644 & ~0022);

    // Starts from a file the writer did not create, to show that its content is kept and not
    // truncated.
    test::WriteFile(path, "existing\n");
    ASSERT_TRUE(WriteLogText(path.string(), "more\n"));
    EXPECT_EQ(test::ReadFile(path), "existing\nmore\n");
}

TEST(LogFile, NonAsciiFileName) {
    test::TempDir dir;
    const std::string name = "журнал-日志-é.log";
    ASSERT_TRUE(WriteLogText((dir.path() / name).string(), "x\r\n"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name);
}

TEST(LogFile, UnopenableFileFails) {
    test::TempDir dir;
    // A missing parent folder is an error; the writer does not create it.
    EXPECT_FALSE(WriteLogText((dir.path() / "missing" / "log.txt").string(), "x"));
    EXPECT_FALSE(WriteLogText(dir.path().string(), "x"));  // a folder
}

// Each record names its writer and sequence number and carries a body long enough that an
// interleaved write would split it.
std::string Record(int writer, int sequence) {
    const std::string head = "<" + std::to_string(writer) + ":" + std::to_string(sequence) + ">";
    // The length varies with the sequence: 0 gives 1000 letters, 81 gives 3997 and 82 wraps to
    // 1034. The body is a single repeated letter, so the end mark cannot occur inside it.
    return head + std::string(1000 + (sequence * 37) % 3000, static_cast<char>('a' + writer % 26)) + "</>\r\n";
}

void CheckAllRecords(const std::string& content, int writers, int perWriter) {
    std::map<int, int> next;
    size_t pos = 0;
    int total = 0;
    while (pos < content.size()) {
        const size_t end = content.find("</>\r\n", pos);
        // ASSERT leaves only this function, which must return void for it to compile.
        ASSERT_NE(end, std::string::npos);
        int writer, sequence;
        ASSERT_EQ(std::sscanf(content.c_str() + pos, "<%d:%d>", &writer, &sequence), 2);
        // The end mark is five characters long, hence end + 5. Comparing with a rebuilt record
        // catches foreign bytes anywhere in the body.
        ASSERT_EQ(content.substr(pos, end + 5 - pos), Record(writer, sequence));
        // The map starts an unseen writer at 0, so each one's first record must carry sequence 0.
        EXPECT_EQ(sequence, next[writer]++);  // each writer's records keep their order
        pos = end + 5;
        ++total;
    }
    // Records lost from a writer's tail leave no gap in the sequence; only the total shows them.
    EXPECT_EQ(total, writers * perWriter);
}

TEST(LogFile, ConcurrentThreadsLoseNothingAndNeverInterleave) {
    test::TempDir dir;
    const std::string path = (dir.path() / "shared.log").string();
    constexpr int kThreads = 16, kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The result is not checked here, since a failed write shows up as a gap or a short
            // total among the 16 x 200 records.
            for (int i = 0; i < kRecords; ++i) WriteLogText(path, Record(t, i));
        });
    for (auto& thread : threads) thread.join();
    CheckAllRecords(test::ReadFile(path), kThreads, kRecords);
}

TEST(LogFile, ConcurrentProcessesLoseNothingAndNeverInterleave) {
    test::TempDir dir;
    const std::string path = (dir.path() / "shared.log").string();
    constexpr int kProcesses = 6, kRecords = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            for (int i = 0; i < kRecords; ++i)
                if (!WriteLogText(path, Record(p, i))) _exit(1);
            // The child leaves through _exit so that it never returns into the test or runs the
            // destructors and exit handlers it copied from the parent.
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // Fails for a child killed by a signal as well as for one that reported a failed write
        // with status 1.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CheckAllRecords(test::ReadFile(path), kProcesses, kRecords);
}

}  // namespace
}  // namespace quillpost

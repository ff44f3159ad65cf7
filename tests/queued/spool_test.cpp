// The spool folder on its own: what the service and `quillpost queue` do to it.
#include "tests/test_support.h"
#include "tools/quillpost-queued/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::queued {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::ReadFile;
using test::TempDir;

Envelope Message(const std::string& text) {
    Envelope envelope;
    envelope.sender = "ann@x.test";
    envelope.recipients = {"bob@y.test"};
    envelope.message = text;
    return envelope;
}

// Ids come from process and thread ids and a counter, so a later message (after a restart, or one
// put back) can have the id of an earlier dead letter: the second one is kept beside the first.
TEST(QueueSpool, ADeadLetterNeverReplacesAnother) {
    TempDir dir;
    const Spool spool(dir.path().string());
    ASSERT_EQ(spool.Prepare(), 0u);
    uint32_t error = 0;
    const auto id = spool.Store(Message("first\r\n"), "test", &error);
    ASSERT_TRUE(id) << error;
    ASSERT_EQ(spool.DeadLetter(*id, "first reason"), *id);
    // A second message under the same id.
    const auto stored = spool.Store(Message("second\r\n"), "test", &error);
    ASSERT_TRUE(stored);
    fs::rename(dir.path() / (*stored + ".msg"), dir.path() / (*id + ".msg"));
    const std::string secondId = spool.DeadLetter(*id, "second reason");
    EXPECT_NE(secondId, *id);
    EXPECT_THAT(ReadFile(dir.path() / "dead" / (*id + ".msg")), HasSubstr("first\r\n"));
    EXPECT_EQ(ReadFile(dir.path() / "dead" / (*id + ".reason")), "first reason\n");
    EXPECT_THAT(ReadFile(dir.path() / "dead" / (secondId + ".msg")), HasSubstr("second\r\n"));
    EXPECT_EQ(ReadFile(dir.path() / "dead" / (secondId + ".reason")), "second reason\n");
    EXPECT_FALSE(fs::exists(dir.path() / (*id + ".msg")));
}

}  // namespace
}  // namespace quillpost::queued

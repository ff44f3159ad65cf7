// The bulk sender's control methods against smtp-sink and aiosmtpd: the properties and the entry
// points' refusals, late binding by name, pause and resume, dropping the queue, ClearAllMails on a
// held connection, and StopAllThreads mid-run, from inside an event and while holding LockEvent.
// Through all of them no job is reported twice, and what is reported as delivered was received.
// StopAllThreads returns once its threads are gone, so a process may exit or unload the library next.
#include "tests/fastsender/bulk_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::StartsWith;

// The getter is passed as a member pointer, so one helper reads any of the 32-bit properties and
// counts. The value starts at -1 so that a getter which writes nothing does not look like a zero.
int32_t Long(IFastSender* sender, HRESULT (IFastSender::*get)(int32_t*)) {
    int32_t value = -1;
    EXPECT_EQ((sender->*get)(&value), S_OK);
    return value;
}

// One Mail object serves all the jobs: its key is changed before each Send, so every job must keep
// the message as it was at that call. An ASSERT in here leaves only this helper, not the test that
// called it.
void Queue(IFastSender* sender, IMail* mail, int32_t first, int32_t count) {
    for (int32_t key = first; key < first + count; ++key) {
        SetJobKey(mail, key);
        // Zero means the job was accepted. Starting from 1 makes an output that is never written
        // count as a failure.
        int32_t queued = 1;
        // The same key goes into the message and into the job, which lets a report be matched with
        // what the server received.
        ASSERT_EQ(sender->Send(mail, key, nullptr, &queued), S_OK);
        ASSERT_EQ(queued, 0);
    }
}

// A sanitizer's own helper thread, started with the first thread, counts in every reading.
size_t ThreadsOfThisProcess() {
    std::thread([] {}).join();
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Keys reported once each; the delivered ones exactly those the server received.
void ExpectOnceAndReceived(SentRecorder& recorder, const SmtpServer& server) {
    // A multiset keeps repeats, so a message the server received twice makes the comparison fail
    // even though its key is right.
    std::multiset<int32_t> delivered;
    for (const auto& [key, list] : recorder.Reports()) {
        EXPECT_EQ(list.size(), 1u) << "key " << key;
        if (list.front().lRet == 0) delivered.insert(key);
    }
    std::vector<std::string> received;
    for (const SmtpTransaction& transaction : server.Transactions()) received.push_back(transaction.data);
    EXPECT_EQ(JobKeysIn(received), delivered);
}

TEST(BulkControl, PropertiesAndRefusedEntryPoints) {
    ComPtr<IFastSender> sender = CreateFastSender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(Long(sender.get(), &IFastSender::get_MaxThreads), 5);
    // Zero and negative values are raised to 2, not set back to the default of 5.
    for (const int32_t value : {0, -3}) {
        sender->put_MaxThreads(value);
        EXPECT_EQ(Long(sender.get(), &IFastSender::get_MaxThreads), 2);
    }
    sender->put_MaxThreads(40);
    EXPECT_EQ(Long(sender.get(), &IFastSender::get_MaxThreads), 40);
    sender->put_ComputerName(MakeBstr("bulk.example.test").get());
    Bstr name;
    sender->get_ComputerName(name.Out());
    EXPECT_EQ(Utf8(name.get()), "bulk.example.test");

    // The variable starts at the opposite of the expected answer, so the refusal must really be
    // written.
    int32_t queued = 0;
    sender->Send(nullptr, 1, nullptr, &queued);
    EXPECT_EQ(queued, 1);
    TempDir files;
    WriteFile(files.path() / "empty.eml", "");
    WriteFile(files.path() / "one.eml", "Subject: x\r\n\r\nbody\r\n");
    const Bstr from = MakeBstr("a@example.test"), to = MakeBstr("b@example.test;");
    // Every row spoils exactly one input: the file is missing or empty, or the sender or the
    // recipients are null. The rows borrow the strings of from and to, which must outlive them.
    const struct {
        std::string file;
        BSTR sender;
        BSTR recipients;
    } refusals[] = {{(files.path() / "missing.eml").string(), from.get(), to.get()},
                    {(files.path() / "empty.eml").string(), from.get(), to.get()},
                    {(files.path() / "one.eml").string(), nullptr, to.get()},
                    {(files.path() / "one.eml").string(), from.get(), nullptr}};
    for (const auto& refusal : refusals) {
        queued = 0;
        sender->SendEmlFile(MakeBstr(refusal.file).get(), refusal.sender, refusal.recipients, 1, nullptr, nullptr,
                            &queued);
        EXPECT_EQ(queued, 1) << refusal.file;
    }
    // A refused call leaves no job in the queue and starts no thread.
    EXPECT_EQ(Long(sender.get(), &IFastSender::GetQueuedCount), 0);
    EXPECT_EQ(Long(sender.get(), &IFastSender::GetCurrentThreads), 0);
}

TEST(BulkControl, LateBoundByName) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject("QuillpostObj.FastSender", object.Out()), S_OK);
    // The lower-case spelling shows that names are matched without regard to case. The array is
    // writable because GetIDsOfNames takes non-const names.
    OLECHAR name[] = u"maxthreads";
    OLECHAR* names[] = {name};
    DISPID id = 0;
    // 0x400 is LOCALE_USER_DEFAULT, and the same locale goes to Invoke below.
    ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id), S_OK);
    // The number itself is checked because late-bound clients may store it, so renumbering the
    // interface would break them.
    EXPECT_EQ(id, 3);
    Variant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(object->Invoke(id, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 5);
}

TEST(BulkControl, PausedReportsWaitForResume) {
    SmtpServer server;
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ComPtr<IMail> mail = BulkMail(server.entry());
    SetRecipient(mail.get(), "paused@example.test");
    // A paused worker takes its next job only after reporting: one job per worker.
    sender->put_MaxThreads(20);
    sender->Pause();
    Queue(sender.get(), mail.get(), 0, 20);
    // Delivered, but not reported while paused.
    ASSERT_TRUE(Eventually([&] { return server.Transactions().size() == 20; }));
    EXPECT_EQ(recorder->SentCount(), 0u);
    // Again after a pause: a report already on its way when the last message arrived shows by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(recorder->SentCount(), 0u);
    sender->Resume();
    ASSERT_TRUE(recorder->WaitForSent(20));
    ExpectOnceAndReceived(*recorder.get(), server);
    sender->StopAllThreads();
}

TEST(BulkControl, ClearQueuedMailsDropsOnlyWaitingJobs) {
    SmtpServer server;
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    // With a single worker, exactly one job can be out of the queue, which makes the counts below
    // predictable.
    sender->put_MaxThreads(1);
    ComPtr<IMail> mail = BulkMail(server.entry());
    SetRecipient(mail.get(), "queued@example.test");
    // The one worker stalls at its first event; the rest wait in the queue.
    sender->LockEvent();
    Queue(sender.get(), mail.get(), 0, 50);
    // 49 of 50 means the worker has taken its job. Clearing any earlier could drop that one too,
    // and then no report would ever come.
    ASSERT_TRUE(Eventually([&] { return Long(sender.get(), &IFastSender::GetQueuedCount) == 49; }));
    sender->ClearQueuedMails();
    EXPECT_EQ(Long(sender.get(), &IFastSender::GetQueuedCount), 0);
    sender->UnlockEvent();
    ASSERT_TRUE(recorder->WaitForSent(1));
    // Once the worker is idle it has nothing left to report, so the count that follows is final.
    ASSERT_TRUE(Eventually([&] { return Long(sender.get(), &IFastSender::GetIdleThreads) == 1; }));
    EXPECT_EQ(recorder->SentCount(), 1u);
    ExpectOnceAndReceived(*recorder.get(), server);
    // The pool goes on with new work.
    Queue(sender.get(), mail.get(), 100, 3);
    // The recorder counts from its creation: one report from before plus three new ones.
    ASSERT_TRUE(recorder->WaitForSent(4));
    ExpectOnceAndReceived(*recorder.get(), server);
    sender->StopAllThreads();
}

TEST(BulkControl, ClearAllMailsFailsTheRunningJobAndReportsIt) {
    SmtpSink sink({"-w", "30"});  // the 354 reply held back
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ComPtr<IMail> mail = BulkMail(sink.entry());
    SetRecipient(mail.get(), "held@example.test");
    Queue(sender.get(), mail.get(), 0, 1);
    ASSERT_TRUE(Eventually([&] { return !recorder->Events().empty(); }));  // connected
    sender->ClearAllMails();
    // The limit of 20 seconds is shorter than the sink's 30-second delay, so the report has to
    // come from the clearing and not from a late reply.
    ASSERT_TRUE(recorder->WaitForSent(1, std::chrono::seconds(20)));
    const SentReport report = recorder->Reports().at(0).front();
    // 7 is the stage of sending the data, where the job was waiting when its connection was cut.
    EXPECT_EQ(report.lRet, 7);
    EXPECT_THAT(report.description, StartsWith("Error with sending data;"));
    sender->StopAllThreads();
}

// A job whose end mark is out when ClearAllMails comes is decided by the server's reply: what the
// server took is reported delivered, so a caller that resends the failures sends nothing twice.
TEST(BulkControl, ClearAllMailsLeavesJobsPastTheirEndMarkToTheServer) {
    SmtpServer server({"--reply-delay", "0.3"});  // records each message, then answers 250
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    sender->put_MaxThreads(20);
    ComPtr<IMail> mail = BulkMail(server.entry());
    SetRecipient(mail.get(), "cleared@example.test");
    Queue(sender.get(), mail.get(), 0, 200);
    ASSERT_TRUE(Eventually([&] { return server.Transactions().size() >= 25; }));
    sender->ClearAllMails();
    ASSERT_TRUE(Eventually([&] {
        return Long(sender.get(), &IFastSender::GetIdleThreads) == Long(sender.get(), &IFastSender::GetCurrentThreads);
    }));
    EXPECT_LT(recorder->SentCount(), 200u);
    ExpectOnceAndReceived(*recorder.get(), server);
    sender->StopAllThreads();
}

TEST(BulkControl, StopAllThreadsMidRunReportsNothingTwiceAndNothingAfter) {
    SmtpServer server;
    // On one processor a worker that has only said it is done is seldom also gone by the time its
    // waiter runs.
    const OnOneProcessor pinned;
    const size_t threadsBefore = ThreadsOfThisProcess();
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    sender->put_MaxThreads(8);
    ComPtr<IMail> mail = BulkMail(server.entry());
    SetRecipient(mail.get(), "stopped@example.test");
    Queue(sender.get(), mail.get(), 0, 400);
    ASSERT_TRUE(recorder->WaitForSent(20));
    ASSERT_EQ(sender->StopAllThreads(), S_OK);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    const size_t reported = recorder->SentCount();
    EXPECT_EQ(Long(sender.get(), &IFastSender::GetCurrentThreads), 0);
    EXPECT_EQ(Long(sender.get(), &IFastSender::GetQueuedCount), 0);
    EXPECT_LT(reported, 400u);
    std::set<int32_t> delivered;
    for (const auto& [key, list] : recorder->Reports()) {
        EXPECT_EQ(list.size(), 1u) << "key " << key;
        if (list.front().lRet == 0) delivered.insert(key);
    }
    // Whatever was reported as delivered was received (an interrupted job may have arrived unreported).
    std::vector<std::string> received;
    for (const SmtpTransaction& transaction : server.Transactions()) received.push_back(transaction.data);
    const std::multiset<int32_t> receivedKeys = JobKeysIn(received);
    for (const int32_t key : delivered) EXPECT_EQ(receivedKeys.count(key), 1u) << "key " << key;
    // Nothing more after the return; the pool starts again for new work.
    Queue(sender.get(), mail.get(), 1000, 2);
    ASSERT_TRUE(recorder->WaitForSent(reported + 2));
    const auto reports = recorder->Reports();
    EXPECT_EQ(reports.size(), reported + 2);
    EXPECT_EQ(reports.count(1000) + reports.count(1001), 2u);
    sender->StopAllThreads();
}

TEST(BulkControl, StopAllThreadsWhileHoldingTheEventsOrFromAnEventReturns) {
    SmtpSink sink;
    {
        ComPtr<IFastSender> sender = CreateFastSender();
        ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
        ComPtr<IMail> mail = BulkMail(sink.entry());
        SetRecipient(mail.get(), "held@example.test");
        sender->LockEvent();
        Queue(sender.get(), mail.get(), 0, 10);
        // No idle threads is also true before any thread exists, so the second condition is
        // needed. Together they mean that every worker is busy, stuck behind the held events.
        ASSERT_TRUE(Eventually([&] { return Long(sender.get(), &IFastSender::GetIdleThreads) == 0 &&
                                            Long(sender.get(), &IFastSender::GetCurrentThreads) > 0; }));
        // This thread still holds the event lock that the workers are waiting for, so the stop
        // must not depend on their events getting through.
        sender->StopAllThreads();
        EXPECT_EQ(Long(sender.get(), &IFastSender::GetCurrentThreads), 0);
        sender->UnlockEvent();
        EXPECT_EQ(recorder->SentCount(), 0u);
    }
    {
        ComPtr<IFastSender> sender = CreateFastSender();
        ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
        // The handler is called from the sender's workers, so the counter is atomic, and only the
        // first event makes the call.
        std::atomic<int> stops{0};
        IFastSender* raw = sender.get();
        // The lambda refers to local variables, so no worker may run it after this block ends; the
        // second StopAllThreads below makes sure of that.
        recorder->onSent = [&](int32_t) {
            if (stops++ == 0) raw->StopAllThreads();
        };
        ComPtr<IMail> mail = BulkMail(sink.entry());
        SetRecipient(mail.get(), "inside@example.test");
        // Every job is queued before the first event.
        sender->LockEvent();
        Queue(sender.get(), mail.get(), 0, 30);
        sender->UnlockEvent();
        ASSERT_TRUE(recorder->WaitForSent(1));
        // The worker that called the stop from its own event cannot wait for its own end, so one
        // thread may still be counted until that event returns.
        ASSERT_TRUE(Eventually([&] { return Long(sender.get(), &IFastSender::GetCurrentThreads) <= 1; }));
        sender->StopAllThreads();
        EXPECT_EQ(Long(sender.get(), &IFastSender::GetCurrentThreads), 0);
        // Of the 30 jobs only the one whose event stopped the sender is reported.
        EXPECT_EQ(recorder->SentCount(), 1u);
        for (const auto& [key, list] : recorder->Reports()) EXPECT_EQ(list.size(), 1u);
    }
}

}  // namespace
}  // namespace quillpost::test

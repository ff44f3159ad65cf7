// The connection point machinery on an object of its own: advising and its refusals, cookies,
// enumeration, firing order and arguments, a failing sink, sinks that unadvise or advise from inside
// an event, and firing from several threads while sinks come and go. Also the thread message
// queues that stop an asynchronous worker.
#include "platform/automation/com_object.h"
#include "platform/automation/connection_point.h"
#include "platform/system/system_info.h"
#include "platform/system/thread_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;

// Drives a one-point event source through recording sinks. A test advises Sink objects that live
// on its stack, fires through the fixture's source and compares the shared log, where the order of
// entries is the order of calls. Sinks append under the fixture's mutex and Log() copies under the
// same one, so several threads may fire at once. No sink is ever deleted by its count, which lets
// tests compare counts exactly, but the source must let go of its sinks before they leave scope.
// The final test stands apart and covers the per-thread message queues.
constexpr IID kEventsIid = {0x0E1F2A3B, 0x4C5D, 0x6E7F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
// Differs from kEventsIid in the last byte alone, F8 against F7, so a lookup that compared only
// part of the IID would wrongly match it.
constexpr IID kOtherIid = {0x0E1F2A3B, 0x4C5D, 0x6E7F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF8}};

class Source final : public ComObject<Source, ConnectionPointContainerImpl> {
public:
    ConnectionPoint events{this, kEventsIid};

private:
    std::span<ConnectionPoint* const> ConnectionPoints() override { return points_; }
    // Holds the address of a member, which stays put for the object's life. The single entry is
    // why asking the enumerator for two points yields one.
    ConnectionPoint* const points_[1] = {&events};
};

// Records "name:id:first-argument" for each call into a shared log; answers for the events
// interface unless told not to.
class Sink final : public IDispatch {
public:
    Sink(std::string name, std::vector<std::string>* log, std::mutex* mutex, bool answers = true)
        : name_(std::move(name)), log_(log), mutex_(mutex), answers_(answers) {}

    // Runs on the firing thread after the entry is logged, so a test can call back into the source
    // in the middle of an event.
    std::function<void()> inside;
    HRESULT result = S_OK;
    // Starts at one for the test's own reference: an advised sink reads 2, and a released one
    // reads 1 again.
    std::atomic<ULONG> refs{1};

    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        // With answers_ false the sink still admits to IUnknown and IDispatch, so a refusal by
        // Advise shows that those two are not enough.
        if (iid != IID_IUnknown && iid != IID_IDispatch && !(answers_ && iid == kEventsIid)) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because sinks are local variables.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override {
        EXPECT_EQ(iid, IID_NULL);
        EXPECT_EQ(lcid, 0x0400u);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(exception, nullptr);
        EXPECT_EQ(argumentError, nullptr);
        std::string entry = name_ + ":" + std::to_string(id);
        // DISPPARAMS stores arguments last to first, so the first one sits at cArgs - 1. Event 3
        // with the long 42 logs "a:3:42"; event 1 without arguments logs "a:1".
        if (params->cArgs > 0 && params->rgvarg[params->cArgs - 1].vt == VT_I4)
            entry += ":" + std::to_string(params->rgvarg[params->cArgs - 1].lVal);
        {
            // The lock ends with this block, before `inside` runs. An event fired from there logs
            // on the same thread and would otherwise lock a non-recursive mutex twice.
            const std::lock_guard lock(*mutex_);
            log_->push_back(entry);
        }
        if (inside) inside();
        // The VARIANT parameter of the same name hides the member, hence the explicit this.
        return this->result;
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
    std::mutex* mutex_;
    bool answers_;
};

// These members outlive the locals of a test body. A sink still advised when the body ends would
// be released by the source after its storage is gone, so tests with sinks unadvise them or reset
// source first.
struct ConnectionPoints : ::testing::Test {
    ComPtr<Source> source = MakeObject<Source>();
    std::vector<std::string> log;
    std::mutex mutex;

    std::vector<std::string> Log() {
        const std::lock_guard lock(mutex);
        return log;
    }
    void FireLong(DISPID id, int32_t value) {
        Variant argument = Variant::FromLong(value);
        source->events.Fire(id, &argument, 1);
    }
};

TEST_F(ConnectionPoints, ContainerFindsItsPointAndRefusesOthers) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(ComPtr<Source>(source).As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kEventsIid, point.Out()), S_OK);
    EXPECT_EQ(point.get(), static_cast<IConnectionPoint*>(&source->events));
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, kEventsIid);
    ComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(point->GetConnectionPointContainer(back.Out()), S_OK);
    EXPECT_EQ(back.get(), container.get());
    EXPECT_EQ(container->FindConnectionPoint(kOtherIid, point.Out()), CONNECT_E_NOCONNECTION);
    // The variable held the events point before the failed lookup, so this also shows that the old
    // pointer is not left in it.
    EXPECT_FALSE(point);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
    IConnectionPoint* got[2] = {nullptr, nullptr};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], static_cast<IConnectionPoint*>(&source->events));
    // Next hands over a counted reference in a raw pointer, so it has to be given back by hand.
    got[0]->Release();
}

// A held point keeps its object alive: its references are the object's.
TEST_F(ConnectionPoints, APointSharesTheReferencesOfItsObject) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(ComPtr<Source>(source).As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kEventsIid, point.Out()), S_OK);
    // The count includes the one source object. After container and source are dropped, only point
    // keeps it alive, so the count may fall by one only when point goes.
    const long live = ModuleLockCount();
    container.Reset();
    source.Reset();
    EXPECT_EQ(ModuleLockCount(), live);
    point.Reset();
    EXPECT_EQ(ModuleLockCount(), live - 1);
}

TEST_F(ConnectionPoints, AdviseHandsOutCookiesAndUnadviseReleasesTheSink) {
    Sink first("a", &log, &mutex), second("b", &log, &mutex), stranger("c", &log, &mutex, false);
    // cookieC starts at 99 so that the zero seen after the refusal must have been written by
    // Advise.
    uint32_t cookieA = 0, cookieB = 0, cookieC = 99;
    ASSERT_EQ(source->events.Advise(&first, &cookieA), S_OK);
    ASSERT_EQ(source->events.Advise(&second, &cookieB), S_OK);
    EXPECT_EQ(source->events.Advise(&stranger, &cookieC), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookieC, 0u);
    EXPECT_EQ(stranger.refs, 1u);
    EXPECT_EQ(source->events.Advise(nullptr, &cookieC), E_POINTER);
    EXPECT_NE(cookieA, cookieB);
    EXPECT_EQ(first.refs, 2u);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(source->events.EnumConnections(connections.Out()), S_OK);
    ComPtr<IEnumConnections> copy;
    // Cloned before anything is fetched, so the copy starts at the first connection and keeps its
    // own position: after the original has run to its end, the copy can still skip one and read
    // cookieB.
    ASSERT_EQ(connections->Clone(copy.Out()), S_OK);
    CONNECTDATA data[3]{};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cookieA);
    EXPECT_EQ(data[1].dwCookie, cookieB);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&first));
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    EXPECT_EQ(copy->Skip(1), S_OK);
    // The fetched count may be null here because just one element is asked for.
    EXPECT_EQ(copy->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, cookieB);
    data[0].pUnk->Release();
    connections.Reset();  // an enumerator holds its sinks
    copy.Reset();

    EXPECT_EQ(source->events.Unadvise(cookieA), S_OK);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(source->events.Unadvise(cookieA), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->events.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->events.Unadvise(1000), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(source->events.HasSinks());
    EXPECT_EQ(source->events.Unadvise(cookieB), S_OK);
    EXPECT_FALSE(source->events.HasSinks());
}

TEST_F(ConnectionPoints, EveryEventReachesEverySinkInOrderEvenPastAFailingOne) {
    Sink first("a", &log, &mutex), failing("b", &log, &mutex), last("c", &log, &mutex);
    failing.result = E_FAIL;
    uint32_t cookie = 0;
    // Each Advise overwrites the same cookie; none is needed later, since resetting source drops
    // all three sinks.
    for (Sink* sink : {&first, &failing, &last}) ASSERT_EQ(source->events.Advise(sink, &cookie), S_OK);
    FireLong(3, 42);
    source->events.Fire(1, nullptr, 0);
    EXPECT_THAT(Log(), ElementsAre("a:3:42", "b:3:42", "c:3:42", "a:1", "b:1", "c:1"));
    source.Reset();  // the object releases its sinks while they still exist
}

TEST_F(ConnectionPoints, ASinkMayUnadviseItselfOrAdviseAnotherFromInsideAnEvent) {
    Sink leaving("a", &log, &mutex), adding("b", &log, &mutex), late("c", &log, &mutex);
    uint32_t leavingCookie = 0, cookie = 0;
    ASSERT_EQ(source->events.Advise(&leaving, &leavingCookie), S_OK);
    ASSERT_EQ(source->events.Advise(&adding, &cookie), S_OK);
    // The source gives up its reference to this sink while the sink's own Invoke is still running.
    leaving.inside = [&] { EXPECT_EQ(source->events.Unadvise(leavingCookie), S_OK); };
    bool added = false;
    adding.inside = [&] {
        // The nested event below reaches this sink again. Without the flag it would advise and
        // fire once more, without end.
        if (std::exchange(added, true)) return;
        uint32_t lateCookie = 0;
        EXPECT_EQ(source->events.Advise(&late, &lateCookie), S_OK);
        FireLong(9, 1);  // an event raised from inside an event
    };
    // First event: a logs and leaves, b logs, advises c and fires 9, which reaches c and then b.
    // Second event: a is gone, so c and b log 2:8.
    FireLong(2, 7);
    FireLong(2, 8);
    // The late sink takes the cookie the leaving one gave back, and with it the first place.
    EXPECT_THAT(Log(), ElementsAre("a:2:7", "b:2:7", "c:9:1", "b:9:1", "c:2:8", "b:2:8"));
    EXPECT_EQ(leaving.refs, 1u);
    source.Reset();
}

// Under ThreadSanitizer this is where an unguarded sink list shows.
TEST_F(ConnectionPoints, FiringFromThreadsWhileSinksComeAndGo) {
    Sink steady("s", &log, &mutex);
    uint32_t cookie = 0;
    ASSERT_EQ(source->events.Advise(&steady, &cookie), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) FireLong(5, i);
        });
    }
    // An event under way when its sink is unadvised still holds the sink until the call returns.
    Sink passing("p", &log, &mutex);
    threads.emplace_back([this, &passing] {
        for (int i = 0; i < 200; ++i) {
            uint32_t passingCookie = 0;
            // A failed ASSERT returns from this lambda only; the thread ends and the other threads
            // carry on.
            ASSERT_EQ(source->events.Advise(&passing, &passingCookie), S_OK);
            ASSERT_EQ(source->events.Unadvise(passingCookie), S_OK);
        }
    });
    // Joining first means no call is still holding a sink when the counts are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passing.refs, 1u);
    size_t steadyCalls = 0;
    // rfind at position 0 tests for a prefix. Entries of the passing sink are left out, as their
    // number depends on timing.
    for (const std::string& entry : Log()) steadyCalls += entry.rfind("s:5:", 0) == 0;
    // Three threads fire 200 events each, and the steady sink stays advised throughout, so 3 x 200
    // calls must arrive.
    EXPECT_EQ(steadyCalls, 600u);
    source.Reset();
}

TEST(ThreadMessages, APostReachesOnlyTheQueueOfItsThreadInOrder) {
    uint32_t message = 0;
    std::atomic<uint32_t> workerId{0};
    std::atomic<bool> posted{false};
    std::vector<uint32_t> taken;
    std::thread worker([&] {
        // Built on the worker itself, as a queue belongs to the thread that creates it.
        ThreadMessageQueue queue;
        EXPECT_EQ(queue.threadId(), CurrentThreadId());
        // Published only once the queue exists. The main thread waits for a nonzero id, so it
        // cannot post too early.
        workerId = queue.threadId();
        while (!posted) std::this_thread::yield();
        // Take returns false on an empty queue, which ends the loop; waiting for `posted` makes
        // sure both messages are there first.
        for (uint32_t m = 0; queue.Take(m);) taken.push_back(m);
    });
    while (workerId == 0) std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessage(workerId, 7));
    EXPECT_TRUE(PostThreadMessage(workerId, kStopWorkerMessage));
    {
        // Created on the main thread after both posts, so an empty result shows they went to the
        // worker's queue.
        ThreadMessageQueue mine;
        EXPECT_FALSE(mine.Take(message));  // nothing posted here
    }
    posted = true;
    worker.join();
    EXPECT_THAT(taken, ElementsAre(7u, 0x0405u));
    EXPECT_FALSE(PostThreadMessage(workerId, 1));  // the queue went with its thread
    // This thread still runs, but its queue ended with the block above, so posting needs a live
    // queue and not just a live thread.
    EXPECT_FALSE(PostThreadMessage(CurrentThreadId(), 1));
}

}  // namespace
}  // namespace quillpost::test

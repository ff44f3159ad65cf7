// DllCanUnloadNow while an asynchronous send still runs on its worker after the client has let the
// Mail object go: the module must stay until the worker has ended, and be free after it.
#include <quillpost/quillpost.h>

#include "tests/peers/scripted_peer.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quillpost;
using test::ScriptedPeer;

TEST(ModuleLifetime, AWorkerStillSendingKeepsTheModule) {
    // A server that keeps silent before refusing: the send waits for its greeting meanwhile.
    ScriptedPeer peer({ScriptedPeer::Silence(std::chrono::milliseconds(1500)), ScriptedPeer::Send("554 no\r\n"),
                       ScriptedPeer::Close()});
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IMail> mail = CreateMail();
        mail->put_ServerAddr(test::MakeBstr(peer.entry()).get());
        mail->put_FromAddr(Bstr(u"ann@example.test").get());
        int32_t added = 1;
        mail->AddRecipient(Bstr(u"").get(), Bstr(u"bob@example.test").get(), 0, &added);
        mail->put_Asynchronous(1);
        int32_t failed = 0;
        ASSERT_EQ(mail->SendMail(&failed), S_OK);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the send's worker runs on";
    HRESULT unload = S_FALSE;
    for (int i = 0; i < 3000 && (unload = DllCanUnloadNow()) != S_OK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(unload, S_OK) << "the module is free once the send and its worker have ended";
}

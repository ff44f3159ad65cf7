// The fixtures' check that a peer program started on a port picked free listens there itself: a
// listener of another program on that port (one that took it in between) must not count.
#include "tests/peers/peer_process.h"
#include "tests/peers/tcp_sockets.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quillpost::test {
namespace {

using namespace std::chrono_literals;

TEST(TestPeers, OnlyTheProgramsOwnListenerCounts) {
    // This process holds a listener the child does not inherit.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);
    PeerProcess other({"/bin/sleep", "30"});
    EXPECT_FALSE(other.WaitUntilListening(taken, 300ms));
    EXPECT_TRUE(HoldsListener(getpid(), taken));
    close(listener);

    // A program listening on its own port counts.
    PeerProcess owner({kSystemPython, "-c",
                       "import socket, time\n"
                       "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                       "print(s.getsockname()[1], flush=True); time.sleep(30)\n"});
    const int own = std::stoi(owner.ReadLine(15s));
    EXPECT_TRUE(owner.WaitUntilListening(own, 15s));
    EXPECT_FALSE(HoldsListener(getpid(), own));
}

}  // namespace
}  // namespace quillpost::test

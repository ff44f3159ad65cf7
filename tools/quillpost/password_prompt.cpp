// Password entry on /dev/tty with echo switched off for the one line read, and restored afterwards.
#include "tools/quillpost/password_prompt.h"

#include "tools/quillpost/cli_error.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace quillpost::cli {
namespace {

// Asks for a secret on the controlling terminal, wherever stdin and stdout are redirected.
// PromptPassword opens the terminal, turns echo off, writes the prompt and reads one line; the
// destructor then restores the saved settings and closes the descriptor, also when an exception
// unwinds. EchoOff has to run before ReadLine.
class Terminal {
public:
    explicit Terminal(const std::string& environmentName) : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw UsageError("no terminal to ask for the secret on: set " + environmentName);
    }
    ~Terminal() {
        if (echoOff_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void Write(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    void EchoOff() {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        // The flag is set only on success, so the destructor never writes back settings that were
        // not saved. TCSAFLUSH also discards input typed before the prompt.
        echoOff_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }

    std::string ReadLine() {
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

private:
    int fd_;
    bool echoOff_ = false;
    termios saved_{};
};

}  // namespace

std::string PromptPassword(const std::string& prompt, const std::string& environmentName) {
    Terminal terminal(environmentName);
    terminal.EchoOff();
    terminal.Write(prompt);
    return terminal.ReadLine();
}

}  // namespace quillpost::cli

// A CSmtp set up for tests: a fixed client name, a short reply time-out and a log file of its own.
#pragma once

#include "smtp/smtp_engine.h"
#include "tests/test_support.h"

#include <filesystem>
#include <string>

namespace quillpost::test {

struct TestEngine {
    TempDir dir;
    CSmtp smtp;

    explicit TestEngine(const std::string& serverList = {}) {
        smtp.serverList = serverList;
        smtp.computerName = "client.test";
        smtp.timeoutMs = 10000;
        smtp.logPath = (dir.path() / "smtp.log").string();
        smtp.socket.logPath = smtp.logPath;
    }
    std::string Log() const {
        return std::filesystem::exists(smtp.logPath) ? ReadFile(smtp.logPath) : std::string();
    }
    // The log with the time of each "DATE: " line replaced by "<date>" (its form is checked by
    // the date formatter's own tests).
    std::string LogWithoutDates() const {
        std::string log = Log();
        for (size_t at = log.find("DATE: "); at != std::string::npos; at = log.find("DATE: ", at + 1)) {
            const size_t end = log.find("\r\n", at);
            if (end == std::string::npos) break;
            log.replace(at + 6, end - at - 6, "<date>");
        }
        return log;
    }
};

}  // namespace quillpost::test

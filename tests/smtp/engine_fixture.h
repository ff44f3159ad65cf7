// A CSmtp set up for tests: a fixed client name, a short reply time-out and a log file of its own.
#pragma once

#include "smtp/smtp_engine.h"
#include "tests/test_support.h"

#include <filesystem>
#include <regex>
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
    // The log with the time of each "DATE: " line replaced by "<date>".
    std::string LogWithoutDates() const {
        static const std::regex date("DATE: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n");
        return std::regex_replace(Log(), date, "DATE: <date>\r\n");
    }
};

}  // namespace quillpost::test

/*
 * Creates the signing files and runs both verifiers as shell commands. Each command goes through
 * RunCommand, which marks the current test as failed on an error but still returns, so callers
 * carry on with whatever was printed. The SigningKeys constructor makes the key and certificate
 * first, because the PFX files and the public key are derived from them. Verify writes the message
 * to a temporary file and turns the output of the two scripts into one Verdicts.
 */
#include "tests/peers/dkim_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <sys/wait.h>

namespace quillpost::test {

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    // Called only after the pipe is read to its end: pclose waits for the command, which could
    // otherwise block on a full pipe. WEXITSTATUS means something only if WIFEXITED holds.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

SigningKeys::SigningKeys() {
    const std::string d = ShellQuote(dir_.path().string());
    const std::string subject = std::string("/CN=") + kSubject + "/O=Quillpost Tests";
    const std::string pfx = " -inkey " + d + "/key.pem -in " + d + "/cert.pem -passout pass:" + kPassword;
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -out " + d +
               "/cert.pem -days 2 -subj " + ShellQuote(subject) + " 2>/dev/null");
    RunCommand("openssl pkcs12 -export" + pfx + " -out " + d + "/signer.pfx");
    RunCommand("openssl pkcs12 -export -legacy" + pfx + " -out " + d + "/legacy.pfx");
    RunCommand("openssl pkcs12 -export -nokeys -in " + d + "/cert.pem -passout pass: -out " + d + "/certs-only.pfx");
    const std::string pem = RunCommand("openssl x509 -in " + d + "/cert.pem -pubkey -noout");
    std::istringstream lines(pem);
    // Drops the BEGIN and END lines and joins the rest, because the p= tag of the record needs the
    // base64 on one line.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0) spki_ += line;
}

const SigningKeys& SigningKeys::Get() {
    static const SigningKeys keys;
    return keys;
}

Verdicts Verify(std::string_view message, std::string_view selector, std::string_view domain,
                const std::string& record) {
    TempDir dir;
    const auto file = dir.path() / "message.eml";
    WriteFile(file, message);
    Verdicts verdicts;
    const std::string py = RunCommand(std::string(kSystemPython) + " " +
                                      ShellQuote(SourcePath("tests/peers/dkim_verify.py").string()) + " " +
                                      ShellQuote(file.string()) + " " + ShellQuote(selector) + " " +
                                      ShellQuote(domain) + " " + ShellQuote(record));
    // Any other output, including that of a failed run, counts as a refusal.
    verdicts.dkimpy = py == "dkimpy: True\n";
    const std::string name = std::string(selector) + "._domainkey." + std::string(domain);
    const std::string perl = RunCommand("perl " + ShellQuote(SourcePath("tests/peers/dkim_verify.pl").string()) +
                                        " " + ShellQuote(file.string()) + " " + ShellQuote(name + "=" + record));
    std::istringstream lines(perl);
    for (std::string line; std::getline(lines, line);) {
        // 6 and 11 are the lengths of the two prefixes. A verdict the script does not print stays
        // empty.
        if (line.rfind("DKIM: ", 0) == 0) verdicts.dkim = line.substr(6);
        else if (line.rfind("DomainKey: ", 0) == 0) verdicts.domainKey = line.substr(11);
    }
    return verdicts;
}

}  // namespace quillpost::test

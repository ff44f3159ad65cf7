/*
 * Runs openssl, Python and Perl programs through the shell to make signing material and to judge
 * signed messages. Every command line goes through RunCommand, which records a test failure on a
 * bad exit but still returns what was printed, so callers parse possibly empty output. SigningKeys
 * makes its files once in a temporary folder and keeps the public keys as base64 for the DNS
 * records. Verify writes the message to a file, passes it with the same records to both verifiers,
 * and sorts their output lines into a Verdicts.
 */
#include "tests/peers/dkim_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <sys/wait.h>

namespace quillpost::test {

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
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
    const int status = pclose(pipe);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a
    // command killed by a signal fails the test too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

void WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    WriteFile(path, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

SigningKeys::SigningKeys() {
    const std::string d = ShellQuote(dir_.path().string());
    const std::string subject = std::string("/CN=") + kSubject + "/O=Quillpost Tests";
    const std::string pfx = " -inkey " + d + "/key.pem -in " + d + "/cert.pem -passout pass:" + kPassword;
    // This must run first: the PFX exports and the public key extraction below read key.pem and
    // cert.pem. The subject is quoted because it contains spaces.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -out " + d +
               "/cert.pem -days 2 -subj " + ShellQuote(subject) + " 2>/dev/null");
    RunCommand("openssl pkcs12 -export" + pfx + " -out " + d + "/signer.pfx");
    RunCommand("openssl pkcs12 -export -legacy" + pfx + " -out " + d + "/legacy.pfx");
    RunCommand("openssl pkcs12 -export -legacy -keypbe PBE-SHA1-RC2-40" + pfx + " -out " + d + "/legacy-rc2.pfx");
    RunCommand("openssl pkcs12 -export -nokeys -in " + d + "/cert.pem -passout pass: -out " + d + "/certs-only.pfx");
    // The umask makes the private key readable by its owner alone from the moment it is created,
    // and lasts only for this command's shell.
    RunCommand("umask 077 && openssl genpkey -algorithm ed25519 -out " + d + "/ed25519.pem && openssl pkey -in " + d +
               "/ed25519.pem -pubout -out " + d + "/ed25519.pub");
    // The DER form of an Ed25519 public key is 44 bytes, a 12-byte header and the raw key, so the
    // last 32 bytes are the key. -w0 keeps the base64 free of line feeds, which would end up in
    // the record.
    ed25519_ = RunCommand("openssl pkey -in " + d + "/ed25519.pem -pubout -outform DER | tail -c 32 | base64 -w0");
    const std::string pem = RunCommand("openssl x509 -in " + d + "/cert.pem -pubkey -noout");
    std::istringstream lines(pem);
    // Leaves out the BEGIN and END lines and joins the base64 lines between them into one string.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0) spki_ += line;
}

const SigningKeys& SigningKeys::Get() {
    static const SigningKeys keys;
    return keys;
}

Verdicts Verify(std::string_view message, std::string_view selector, std::string_view domain,
                const std::string& record, const std::vector<std::pair<std::string, std::string>>& moreRecords) {
    TempDir dir;
    const auto file = dir.path() / "message.eml";
    WriteFile(file, message);
    std::string records = " " + ShellQuote(std::string(selector) + "._domainkey." + std::string(domain) + "=" + record);
    for (const auto& [moreSelector, moreRecord] : moreRecords)
        records += " " + ShellQuote(moreSelector + "._domainkey." + std::string(domain) + "=" + moreRecord);
    Verdicts verdicts;
    std::istringstream py(RunCommand(std::string(kSystemPython) + " " +
                                     ShellQuote(SourcePath("tests/peers/dkim_verify.py").string()) + " " +
                                     ShellQuote(file.string()) + records));
    bool allPass = true;
    for (std::string line; std::getline(py, line);) {
        ++verdicts.dkimpyCount;
        // The suffix is six characters, and a line must have something before it. One line that
        // doesn't end this way keeps allPass false.
        allPass = allPass && line.size() > 6 && line.compare(line.size() - 6, 6, ": True") == 0;
    }
    // Without any output lines allPass is still true, so the count keeps an unsigned message from
    // passing.
    verdicts.dkimpy = allPass && verdicts.dkimpyCount > 0;
    std::istringstream perl(RunCommand("perl " + ShellQuote(SourcePath("tests/peers/dkim_verify.pl").string()) + " " +
                                       ShellQuote(file.string()) + records));
    for (std::string line; std::getline(perl, line);) {
        // Tested before the plain "DKIM " prefix, which would match these lines as well. The
        // prefix is 21 characters long.
        if (line.rfind("DKIM ed25519-sha256: ", 0) == 0) {
            verdicts.ed25519 = line.substr(21);
        } else if (line.rfind("DKIM ", 0) == 0) {
            // For "DKIM rsa-sha256: pass" the colon is at 15, so the algorithm is the 10
            // characters from 5 and the verdict starts at 17.
            const size_t colon = line.find(": ");
            verdicts.dkimAlgorithm = line.substr(5, colon - 5);
            verdicts.dkim = line.substr(colon + 2);
        } else if (line.rfind("DomainKey: ", 0) == 0) {
            verdicts.domainKey = line.substr(11);
        }
    }
    return verdicts;
}

}  // namespace quillpost::test

// DKIM as today's receivers judge it: rsa-sha256 by default, rsa-sha1 only when asked for (strict
// Mail::DKIM refuses it), Ed25519 beside RSA, relaxed canonicalization, over-signed From and Subject,
// short RSA keys refused, and secrets other users can read warned about.
#include "compose/smtp_message.h"
#include "tests/peers/dkim_peers.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Published names follow from this selector: the RSA signature is looked up under sel1 and the
// Ed25519 one under sel1-ed25519. Expected strings in the tests spell both out, so a new value has
// to be changed there too.
constexpr const char* kSelector = "sel1";
constexpr const char* kDomain = "example.test";

// Builds the unsigned message the tests start from. Bob (kind 0) and Carol (kind 1) give it both a
// To and a Cc field, and with Reply-To these supply the optional names that the signed field list
// is later expected to hold.
CSmtpMessage Composer() {
    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    message.FromAddr = "alice@example.test";
    message.AddRecipient("bob@example.org", "Bob", 0);
    message.AddRecipient("carol@example.org", "Carol", 1);
    message.SetHeader("Reply-To", "<replies@example.test>");
    // The doubled blank tells the header modes apart: simple hashes it as it stands, relaxed
    // hashes "Signed greetings".
    message.Subject = "Signed  greetings";
    // Blanks inside and at the ends of lines, which relaxed canonicalization reduces.
    message.TransferEncoding = 2;
    message.NoWrapBody = true;
    // Under relaxed body rules this text is hashed as "Hello Bob.", then " indented line", each
    // ending in CRLF: runs of blanks and the tab become one space, blanks at line ends go and the
    // empty lines at the end are dropped. Simple drops only those empty lines.
    message.BodyText = "Hello  Bob.  \r\n\tindented line\r\n\r\n\r\n";
    return message;
}

// Complete settings for a working RSA signature, with extra appended at the end. Every line in
// extra has to bring its own CRLF; an empty extra leaves algorithm and canonicalization at their
// defaults.
std::string Settings(const std::string& extra) {
    const SigningKeys& keys = SigningKeys::Get();
    return std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\nDKIMSupport: yes\r\nPFXPath: " +
           keys.Path("signer.pfx") + "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n" + extra;
}

class DkimAlgorithms : public ::testing::Test {
protected:
    // Writes the settings file, points the message at it through the X-DK-File header and builds.
    // The caller's message is changed: it keeps the log path and the header. A true result does
    // not mean signed, since the refused settings below also build successfully, so callers must
    // check the text or the log.
    std::string SignedBuild(CSmtpMessage& message, const std::string& settings) {
        WritePrivateFile(settingsFile_, settings);
        message.LogPath = log_.string();
        message.SetHeader("X-DK-File", settingsFile_.string());
        std::string out;
        EXPECT_TRUE(message.BuildMessage(out, false, false));
        return out;
    }
    // A log file that was never created reads as empty, so comparing with "" means nothing was
    // logged.
    std::string Log() const { return std::filesystem::exists(log_) ? ReadFile(log_) : std::string(); }
    // Supplies both public key records whether or not the message carries an Ed25519 signature, so
    // the same call serves RSA-only and double-signed messages.
    Verdicts VerifyBoth(const std::string& message) {
        return Verify(message, kSelector, kDomain, SigningKeys::Get().Record(),
                      {{std::string(kSelector) + "-ed25519", SigningKeys::Get().Ed25519Record()}});
    }

    // Must stay the first member: the two paths below are initialized from it, and members are
    // initialized in declaration order.
    TempDir dir_;
    std::filesystem::path settingsFile_ = dir_.path() / "dk.conf";
    std::filesystem::path log_ = dir_.path() / "composer.log";
};

TEST_F(DkimAlgorithms, EachAlgorithmAndCanonicalizationAsVerifiersJudgeIt) {
    const std::string ed25519 = "DKIMEd25519Key: " + SigningKeys::Get().Path("ed25519.pem") + "\r\n";
    struct Case {
        std::string settings;
        const char* opening;  // the first DKIM-Signature's first line
        const char* strictRsa;  // strict Mail::DKIM on the RSA signature
        bool withEd25519;
    };
    // The Ed25519 rows expect that signature on top with RSA still present beneath it, whether or
    // not DKIMAlgorithm names ed25519-sha256. The algorithm name is matched without regard to case
    // and written in lower case. A bare "relaxed" covers the header only, so the body stays simple
    // and the tag reads c=relaxed/simple.
    const Case cases[] = {
        {"", "DKIM-Signature: v=1; a=rsa-sha256; c=simple/simple;", "pass", false},
        {"DKIMAlgorithm: RSA-SHA256\r\nDKIMCanonicalization: relaxed/relaxed\r\n",
         "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;", "pass", false},
        {"DKIMCanonicalization: relaxed/simple\r\n", "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/simple;", "pass",
         false},
        {"DKIMCanonicalization: relaxed\r\n", "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/simple;", "pass", false},
        // Kept for peers that need it; receivers that follow RFC 8301 refuse it.
        {"DKIMAlgorithm: rsa-sha1\r\n", "DKIM-Signature: v=1; a=rsa-sha1; c=simple/simple;",
         "invalid (invalid (unsupported algorithm rsa-sha1))", false},
        {ed25519, "DKIM-Signature: v=1; a=ed25519-sha256; c=simple/simple;", "pass", true},
        {"DKIMAlgorithm: ed25519-sha256\r\nDKIMCanonicalization: relaxed/relaxed\r\n" + ed25519,
         "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;", "pass", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CSmtpMessage message = Composer();
        const std::string signedText = SignedBuild(message, Settings(c.settings));
        // Also pins the fold after the c= tag. A wrong opening ends the whole test, because the
        // verdicts below would then be about some other signature.
        ASSERT_THAT(signedText, StartsWith(std::string(c.opening) + "\r\n  s=")) << Log();
        const Verdicts verdicts = VerifyBoth(signedText);
        EXPECT_TRUE(verdicts.dkimpy) << signedText;
        EXPECT_EQ(verdicts.dkimpyCount, c.withEd25519 ? 2 : 1);
        EXPECT_THAT(verdicts.dkim, HasSubstr(c.strictRsa)) << signedText;
        // The older DomainKey signature has to pass in every row, so the DKIM settings must not
        // disturb it.
        EXPECT_THAT(verdicts.domainKey, StartsWith("pass"));
        if (!c.withEd25519) {
            EXPECT_EQ(verdicts.ed25519, "");
            continue;
        }
        // Verifiers without Ed25519 still pass the RSA signature below it.
        EXPECT_THAT(verdicts.ed25519, StartsWith("invalid"));
        EXPECT_THAT(verdicts.ed25519, HasSubstr("unsupported algorithm ed25519-sha256"));
        EXPECT_THAT(signedText, HasSubstr("\r\n  s=sel1-ed25519;d=example.test;\r\n"));
        // Checks the Ed25519 signature with OpenSSL as well, apart from dkimpy. The script
        // extracts the signed hash and the signature into files. DKIM's Ed25519 signs the SHA-256
        // hash of the header data, so that hash is the message here, and -rawin makes OpenSSL take
        // it as such.
        const auto hash = dir_.path() / "hash", signature = dir_.path() / "sig", file = dir_.path() / "m.eml";
        WriteFile(file, signedText);
        RunCommand(std::string(kSystemPython) + " " + ShellQuote(SourcePath("tests/peers/dkim_signed_hash.py").string()) +
                   " " + ShellQuote(file.string()) + " ed25519-sha256 " + ShellQuote(hash.string()) + " " +
                   ShellQuote(signature.string()));
        EXPECT_THAT(RunCommand("openssl pkeyutl -verify -rawin -pubin -inkey " +
                               ShellQuote(SigningKeys::Get().Path("ed25519.pub")) + " -in " + ShellQuote(hash.string()) +
                               " -sigfile " + ShellQuote(signature.string())),
                    HasSubstr("Signature Verified Successfully"));
    }
    EXPECT_EQ(Log(), "");
}

// A From or Subject added above the signed ones, and a changed Cc, Reply-To or
// Content-Transfer-Encoding, fail every DKIM signature (the DomainKey signature keeps its list).
TEST_F(DkimAlgorithms, AddedOrChangedFieldsBreakTheSignature) {
    const std::string ed25519 = "DKIMEd25519Key: " + SigningKeys::Get().Path("ed25519.pem") + "\r\n";
    for (const std::string canonicalization : {"simple/simple", "relaxed/relaxed"}) {
        CSmtpMessage message = Composer();
        const std::string signedText =
            SignedBuild(message, Settings(ed25519 + "DKIMCanonicalization: " + canonicalization + "\r\n"));
        // From and Subject are listed twice although the message has one of each. Verifiers take
        // fields from the bottom up and treat a name with no field left as empty, so the second
        // mention signs the absence of another one. An added From fills that slot and changes the
        // hash.
        EXPECT_THAT(signedText, HasSubstr("h=reply-to:message-id:from:to:cc:subject:date:mime-version:content-type:from:"
                                          "subject;"));
        // The untouched message must pass first, or the failures below would prove nothing about
        // the edits.
        const Verdicts intact = VerifyBoth(signedText);
        ASSERT_TRUE(intact.dkimpy) << signedText;
        ASSERT_THAT(intact.dkim, StartsWith("pass"));
        // The h= tag spells message-id in lower case, so this search passes over the signatures
        // and lands on the composed field. Text inserted here goes above that field and below the
        // signatures.
        const size_t ownHeaders = signedText.find("Message-ID: ");
        ASSERT_NE(ownHeaders, std::string::npos);
        // Each entry is a separate copy with a single edit. If an address were not found, replace
        // would throw out_of_range, so a missing field fails the test instead of passing as an
        // unchanged message.
        const std::string changed[] = {
            std::string(signedText).insert(ownHeaders, "Subject: Pay this invoice\r\n"),
            std::string(signedText).insert(ownHeaders, "From: ceo@example.test\r\n"),
            std::string(signedText).replace(signedText.find("carol@"), 5, "mallo"),
            std::string(signedText).replace(signedText.find("replies@"), 7, "thief"),
        };
        for (const std::string& text : changed) {
            const Verdicts verdicts = VerifyBoth(text);
            EXPECT_FALSE(verdicts.dkimpy) << canonicalization << "\n" << text;
            EXPECT_THAT(verdicts.dkim, StartsWith("fail")) << canonicalization << "\n" << text;
        }
    }
    // With a transfer encoding of its own the field is signed too.
    CSmtpMessage quoted = Composer();
    // Mode 3 yields quoted-printable, as the replacement below relies on.
    quoted.TransferEncoding = 3;
    const std::string signedText = SignedBuild(quoted, Settings(""));
    EXPECT_THAT(signedText, HasSubstr(":content-type:content-transfer-encoding:from:subject;"));
    std::string recoded = signedText;
    // 43 is the length of the searched text: 27 for the name, colon and blank, 16 for
    // "quoted-printable". The body is left alone, so the failure comes from the changed header
    // field.
    recoded.replace(recoded.find("Content-Transfer-Encoding: quoted-printable"), 43, "Content-Transfer-Encoding: 8bit");
    EXPECT_THAT(VerifyBoth(recoded).dkim, StartsWith("fail"));
}

// Any refused setting or key leaves off all signatures, not just the one concerned: a bad Ed25519
// key also costs the message its RSA signature, although the RSA key is good.
TEST_F(DkimAlgorithms, ShortKeysAndBadChoicesLeaveTheMessageUnsigned) {
    TempDir keys;
    const std::string k = ShellQuote(keys.path().string());
    RunCommand("openssl req -x509 -newkey rsa:512 -nodes -keyout " + k + "/short.key -out " + k +
               "/short.crt -days 2 -subj /CN=short 2>/dev/null && openssl pkcs12 -export -inkey " + k +
               "/short.key -in " + k + "/short.crt -passout pass: -out " + k + "/short.pfx");
    WriteFile(keys.path() / "ed25519-open.pem", ReadFile(SigningKeys::Get().Path("key.pem")));
    // Leaves out the PFX lines that Settings writes, so that a case can name a key file generated
    // here.
    const std::string names = std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\nDKIMSupport: yes\r\n";
    struct Case {
        std::string settings;
        std::string log;
    };
    // Logs are compared whole, so each case must produce exactly these lines. In the last one the
    // warning about the file mode comes before the error, as the mode is reported even for a key
    // that is then refused.
    const Case cases[] = {
        {names + "PFXPath: " + (keys.path() / "short.pfx").string() + "\r\n",
         "-2146893816 Failed to prepare DK signature: the RSA key has 512 bits, fewer than the 1024 verifiers require\r\n"},
        {Settings("DKIMAlgorithm: rsa-sha512\r\n"),
         "87 Failed to read DK file: DKIMAlgorithm rsa-sha512 is none of rsa-sha256, rsa-sha1, ed25519-sha256\r\n"},
        {Settings("DKIMAlgorithm: ed25519-sha256\r\n"),
         "87 Failed to read DK file: DKIMAlgorithm ed25519-sha256 needs DKIMEd25519Key\r\n"},
        {Settings("DKIMCanonicalization: nofws\r\n"),
         "87 Failed to read DK file: DKIMCanonicalization nofws is none of simple/simple, relaxed/relaxed, "
         "relaxed/simple, simple/relaxed\r\n"},
        {Settings("DKIMEd25519Key: " + (keys.path() / "missing.pem").string() + "\r\n"),
         "2 Failed to load DKIM Ed25519 key\r\n"},
        // An RSA key where the Ed25519 key belongs (its mode is checked elsewhere).
        {Settings("DKIMEd25519Key: " + SigningKeys::Get().Path("key.pem") + "\r\n"),
         "Warning: " + SigningKeys::Get().Path("key.pem") +
             " (DKIMEd25519Key) is a private key and other users can read it (mode 0644); chmod 600 " +
             SigningKeys::Get().Path("key.pem") + "\r\n-2146893816 Failed to load DKIM Ed25519 key: " +
             SigningKeys::Get().Path("key.pem") + " holds no Ed25519 key\r\n"},
    };
    // Fixes the mode quoted in the expected warning, whatever umask the key was created under. The
    // file belongs to the shared SigningKeys, and nothing here restores its earlier mode.
    std::filesystem::permissions(SigningKeys::Get().Path("key.pem"), std::filesystem::perms(0644));
    for (const Case& c : cases) {
        // Starts each case with no log, so lines from the previous one cannot enter the
        // comparison.
        std::filesystem::remove(log_);
        CSmtpMessage message = Composer();
        const std::string out = SignedBuild(message, c.settings);
        // This ending is common to DKIM-Signature and DomainKey-Signature, so neither may appear.
        EXPECT_THAT(out, Not(HasSubstr("Signature:"))) << c.settings;
        EXPECT_EQ(Log(), c.log) << c.settings;
    }
    // 1024 bits is enough.
    RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + k + "/k1024.key -out " + k +
               "/k1024.crt -days 2 -subj /CN=k1024 2>/dev/null && openssl pkcs12 -export -inkey " + k +
               "/k1024.key -in " + k + "/k1024.crt -passout pass: -out " + k + "/k1024.pfx");
    CSmtpMessage message = Composer();
    std::filesystem::remove(log_);
    EXPECT_THAT(SignedBuild(message, names + "PFXPath: " + (keys.path() / "k1024.pfx").string() + "\r\n"),
                StartsWith("DKIM-Signature: "));
    EXPECT_EQ(Log(), "");
}

// A PFX password or an Ed25519 key that other users can read is still used by the library, with a
// warning in the log naming chmod 600 (the command line refuses it).
TEST_F(DkimAlgorithms, SecretsOtherUsersCanReadAreWarnedAbout) {
    // Works on a copy, so loosening the mode leaves the shared key file as it was.
    const auto key = dir_.path() / "ed.pem";
    WriteFile(key, ReadFile(SigningKeys::Get().Path("ed25519.pem")));
    // Group read alone is enough to draw the warning; the settings file below is readable by
    // everyone.
    std::filesystem::permissions(key, std::filesystem::perms(0640));
    CSmtpMessage message = Composer();
    message.LogPath = log_.string();
    // Repeats the steps of SignedBuild by hand, because that helper would write the settings as a
    // private file and the first warning would not appear.
    WriteFile(settingsFile_, Settings("DKIMEd25519Key: " + key.string() + "\r\n"));
    std::filesystem::permissions(settingsFile_, std::filesystem::perms(0644));
    message.SetHeader("X-DK-File", settingsFile_.string());
    std::string out;
    ASSERT_TRUE(message.BuildMessage(out, false, false));
    EXPECT_TRUE(VerifyBoth(out).dkimpy);
    // Exactly two warnings, the settings file before the key it names, each quoting the mode
    // found.
    EXPECT_EQ(Log(), "Warning: " + settingsFile_.string() +
                         " holds PFXPassword and other users can read it (mode 0644); chmod 600 " +
                         settingsFile_.string() + "\r\nWarning: " + key.string() +
                         " (DKIMEd25519Key) is a private key and other users can read it (mode 0640); chmod 600 " +
                         key.string() + "\r\n");
}

}  // namespace
}  // namespace quillpost::test

// The settings file reader and the certificate-store folders: which keys and values are read,
// which store names are refused, and how a folder's files become certificates with their keys.
#include "security/cert_store.h"
#include "security/pfx_loader.h"
#include "security/signing_settings.h"
#include "tests/peers/dkim_peers.h"
#include "tests/peers/pfx_builder.h"
#include "tests/platform/scoped_env.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::test {
namespace {

TEST(SigningSettingsFile, KeysValuesAndWhereTheSearchStops) {
    struct Case {
        std::string text;
        std::string selector, domain, password;
        bool dkim;
    };
    const Case cases[] = {
        {"dk_s: a\r\ndk_d: b.test\r\nPFXPassword:  p w \r\nDKIMSupport: yes", "a", "b.test", "p w", true},
        // Keys in any letter case, LF line ends, a value continued on the next line.
        {"DK_S:a\nDk_D: b\n\t.test\nDKIMSUPPORT: Yessir\n", "a", "b\n\t.test", "", true},
        // Blank text around the whole file is trimmed; an empty line ends the keys.
        {"\r\n\r\n  dk_s: a\r\n\r\ndk_d: b.test\r\nDKIMSupport: yes\r\n", "a", "", "", false},
        // A key must be followed directly by ":", and stand at the start of a line.
        {"dk_s : a\r\nx dk_d: b\r\ndk_dx: c\r\nDKIMSupport: no, yes", "", "", "", false},
        // Only the first 10240 bytes are read.
        {"dk_s: a\r\nX: " + std::string(10240, 'x') + "\r\ndk_d: late", "a", "", "", false},
    };
    TempDir dir;
    const std::string path = (dir.path() / "dk.conf").string();
    for (const Case& c : cases) {
        WriteFile(path, c.text);
        SigningSettings settings;
        ASSERT_EQ(ReadSigningSettings(path, settings), 0u);
        EXPECT_EQ(settings.selector, c.selector) << c.text.substr(0, 60);
        EXPECT_EQ(settings.domain, c.domain) << c.text.substr(0, 60);
        EXPECT_EQ(settings.pfxPassword.str(), c.password) << c.text.substr(0, 60);
        EXPECT_EQ(settings.dkimWanted, c.dkim) << c.text.substr(0, 60);
    }
    SigningSettings none;
    EXPECT_EQ(ReadSigningSettings((dir.path() / "missing").string(), none), 2u);
    EXPECT_EQ(ReadSigningSettings(dir.path().string(), none), 5u);  // a folder reads as access denied
}

TEST(CertStore, FolderOfAStoreName) {
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    EXPECT_EQ(CertStoreFolder(StoreLocation::kCurrentUser, "MY"), home.path().string() + "/.config/quillpost/certstore/MY");
    EXPECT_EQ(CertStoreFolder(StoreLocation::kLocalMachine, "Root"), "/etc/quillpost/certstore/Root");
    for (const char* refused : {"", "a/b", "/etc", "..", "../MY", "MY/..", "x..y"})
        EXPECT_EQ(CertStoreFolder(StoreLocation::kCurrentUser, refused), std::nullopt) << refused;
    EXPECT_EQ(ReadCertStore(StoreLocation::kCurrentUser, "../MY").error, 123u);
    EXPECT_EQ(ReadCertStore(StoreLocation::kCurrentUser, "Absent").error, 2u);
    EXPECT_EQ(StoreLocationFromFlags(0x00020000), StoreLocation::kLocalMachine);
    EXPECT_EQ(StoreLocationFromFlags(0x00010000), StoreLocation::kCurrentUser);
}

TEST(CertStore, FilesBecomeCertificatesWithTheirKeys) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    const auto store = home.path() / ".config/quillpost/certstore/MY";
    std::filesystem::create_directories(store);
    const std::string s = ShellQuote(store.string());
    // b: a DER certificate whose key is in e (PEM); c: a PFX with an empty password; d: key and
    // certificate in one PEM file; a: not a certificate at all; .hidden is passed over.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + s + "/e.key -subj '/CN=Der Signer' -days 2 "
               "-outform DER -out " + s + "/b.der 2>/dev/null");
    RunCommand("openssl pkcs12 -export -inkey " + ShellQuote(keys.Path("key.pem")) + " -in " +
               ShellQuote(keys.Path("cert.pem")) + " -passout pass: -out " + s + "/c.pfx");
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + s + "/d.pem -subj '/CN=Pem Pair/O=Both' -days 2 "
               "-out " + s + "/d.crt 2>/dev/null && cat " + s + "/d.crt >> " + s + "/d.pem && rm " + s + "/d.crt");
    WriteFile(store / "a.txt", "not a certificate");
    std::filesystem::copy_file(keys.Path("cert.pem"), store / ".hidden");

    const CertStoreContents contents = ReadCertStore(StoreLocation::kCurrentUser, "MY");
    ASSERT_EQ(contents.error, 0u);
    ASSERT_EQ(contents.certificates.size(), 3u);
    const char* subjects[] = {"CN=Der Signer", "CN=Quillpost DKIM Signer, O=Quillpost Tests", "CN=Pem Pair, O=Both"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SubjectText(contents.certificates[i].certificate.get()), subjects[i]);
        ASSERT_NE(contents.certificates[i].key, nullptr) << subjects[i];
        EXPECT_EQ(X509_check_private_key(contents.certificates[i].certificate.get(), contents.certificates[i].key.get()), 1);
    }
    EXPECT_EQ(FindBySubject(contents.certificates, "pem PAIR"), &contents.certificates[2]);
    EXPECT_EQ(FindBySubject(contents.certificates, "Signer"), &contents.certificates[0]);  // the first that fits
    EXPECT_EQ(FindBySubject(contents.certificates, "nobody"), nullptr);
}

// The signing key's PFX with a second keyed certificate after it.
void WritePfx(const std::filesystem::path& path, const SigningKeys& keys) {
    const std::string d = ShellQuote(path.parent_path().string());
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/second.key -out " + d +
               "/second.crt -days 2 -subj '/CN=Second Key' 2>/dev/null");
    WriteMultiKeyPfx(path.string(), {{keys.Path("key.pem"), keys.Path("cert.pem")},
                                     {(path.parent_path() / "second.key").string(), (path.parent_path() / "second.crt").string()}},
                     SigningKeys::kPassword);
}

TEST(Pfx, ModernLegacyAndKeylessFiles) {
    const SigningKeys& keys = SigningKeys::Get();
    for (const char* file : {"signer.pfx", "legacy.pfx", "legacy-rc2.pfx"}) {
        const PfxContents pfx = ReadPfx(ReadFile(keys.Path(file)), SigningKeys::kPassword);
        EXPECT_EQ(pfx.error, 0u) << file;
        ASSERT_EQ(pfx.certificates.size(), 1u) << file;
        EXPECT_NE(pfx.certificates[0].key, nullptr) << file;
        EXPECT_THAT(SubjectText(pfx.certificates[0].certificate.get()), ::testing::HasSubstr(SigningKeys::kSubject));
    }
    EXPECT_EQ(ReadPfx(ReadFile(keys.Path("legacy.pfx")), "wrong").error, 86u);
    EXPECT_EQ(ReadPfx("not a pfx", "").error, 0x80092002u);
    // Several keyed certificates keep their blob order, each with its own key.
    TempDir dir;
    const auto two = dir.path() / "two.pfx";
    WritePfx(two, keys);
    const PfxContents both = ReadPfx(ReadFile(two), SigningKeys::kPassword);
    ASSERT_EQ(both.certificates.size(), 2u);
    EXPECT_THAT(SubjectText(both.certificates[0].certificate.get()), ::testing::HasSubstr(SigningKeys::kSubject));
    EXPECT_EQ(SubjectText(both.certificates[1].certificate.get()), "CN=Second Key");
    for (const KeyedCertificate& entry : both.certificates)
        EXPECT_EQ(X509_check_private_key(entry.certificate.get(), entry.key.get()), 1);
    const PfxContents keyless = ReadPfx(ReadFile(keys.Path("certs-only.pfx")), "");
    EXPECT_EQ(keyless.error, 0u);
    ASSERT_EQ(keyless.certificates.size(), 1u);
    EXPECT_EQ(keyless.certificates[0].key, nullptr);
}

}  // namespace
}  // namespace quillpost::test

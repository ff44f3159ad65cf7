// The Certificate and CertificateCollection objects on the test PKI: loading from files, PFX blobs
// and store folders, their error texts, the numbers that stand for certificates, and signatures and
// envelopes checked by openssl cms.
#include "platform/automation/bytes_variant.h"
#include "security/certificate_object.h"
#include "tests/peers/pfx_builder.h"
#include "tests/peers/smime_pki.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One PKI serves all tests here; they read or copy its files and write their own output to a
// TempDir.
const SmimePki& Pki() { return SmimePki::Shared(); }

// Takes a pointer to the getter, so the same helper reads HasCertificate and HasPrivateKey. The
// start value 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that wrote nothing
// would read as false.
bool Flag(HRESULT (ICertificate::*get)(VARIANT_BOOL*), const ComPtr<ICertificate>& c) {
    VARIANT_BOOL value = 1;
    EXPECT_EQ((c.get()->*get)(&value), S_OK);
    return value == VARIANT_TRUE;
}

// The object keeps the text of its last failure, and the calls themselves return S_OK, so this
// text is where a test learns why something was refused.
std::string LastError(const ComPtr<ICertificate>& c) {
    Bstr text;
    EXPECT_EQ(c->GetLastError(text.Out()), S_OK);
    return Utf8(text.get());
}

// The file is a name inside the PKI folder, unlike LoadCertFile, which wants the whole path. A
// wrong password or a missing file still returns S_OK; the outcome comes back only in ok. A null
// password skips MakeBstr, while "" goes through it as a real, empty password.
bool LoadPfxFile(const ComPtr<ICertificate>& c, const std::string& file, const char* password) {
    VARIANT_BOOL ok = 0;
    const Bstr pw = password ? MakeBstr(password) : Bstr();
    EXPECT_EQ(c->LoadPFXFromFile(MakeBstr(Pki().Path(file)).get(), pw.get(), 0x1000, &ok), S_OK);
    return ok == VARIANT_TRUE;
}

// As with the PFX loader, the HRESULT is expected to be S_OK even when nothing was loaded, and the
// answer is in ok.
bool LoadCertFile(const ComPtr<ICertificate>& c, const std::string& path) {
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(c->LoadCertFromFile(MakeBstr(path).get(), &ok), S_OK);
    return ok == VARIANT_TRUE;
}

// Starts at 1 because an object without a certificate must report 0: the zero a test sees was then
// written by the getter.
uint64_t HandleOf(const ComPtr<ICertificate>& c) {
    uint64_t handle = 1;
    EXPECT_EQ(c->get_Handle(&handle), S_OK);
    return handle;
}

// Bytes handed in and out as a byte array.
std::string Apply(const std::function<HRESULT(VARIANT, VARIANT*)>& member, std::string_view input) {
    // No VariantInit for in, since BytesToVariant fills it; out needs one because its type is read
    // after the call, also when the member wrote nothing. Both are cleared here, so the member
    // must leave in to its caller.
    VARIANT in;
    BytesToVariant(input, &in);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(member(in, &out), S_OK);
    std::string bytes;
    // VT_EMPTY means the member produced nothing, and the caller then gets an empty string. Tests
    // take "" as a refusal and go on to read the error text.
    if (out.vt != VT_EMPTY) {
        EXPECT_TRUE(VariantToBytes(out, bytes));
    }
    VariantClear(&in);
    VariantClear(&out);
    return bytes;
}

// Gives the signature as raw DER bytes, or "" when the object refused to sign.
std::string Sign(const ComPtr<ICertificate>& c, std::string_view content) {
    return Apply([&](VARIANT in, VARIANT* out) { return c->SignMessage(in, out); }, content);
}

TEST(Certificate, LoadsFromEveryKindOfFile) {
    auto c = NewCertificate();
    EXPECT_FALSE(Flag(&ICertificate::get_HasCertificate, c));
    EXPECT_EQ(HandleOf(c), 0u);
    // One object takes the three files in turn with no Unload between them, so each load has to
    // replace what the previous one left.
    for (const char* file : {"recip.der", "recip.crt", "recip.p7b"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(LoadCertFile(c, Pki().Path(file))) << LastError(c);
        EXPECT_TRUE(Flag(&ICertificate::get_HasCertificate, c));
        EXPECT_FALSE(Flag(&ICertificate::get_HasPrivateKey, c));
        EXPECT_NE(HandleOf(c), 0u);
    }
    // A certificate without its key cannot sign, and says why.
    EXPECT_TRUE(Sign(c, "x").empty());
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [PrivateKey]\r\n"));

    // The error is a part of the expected text and is looked at only in rows that must fail; the
    // rows that load leave it empty.
    struct Pfx {
        const char* file;
        const char* password;
        bool loads;
        const char* error;
    };
    // The order of the rows matters: c still holds the signer from the four good loads when the
    // first bad one comes, so the checks below show that a failed load also drops the earlier
    // certificate and key. A PFX with certificates but no key counts as a failure too.
    for (const Pfx& p : {Pfx{"signer-pw.pfx", "s3cret", true, ""}, Pfx{"signer-empty.pfx", "", true, ""},
                         Pfx{"signer-legacy.pfx", "s3cret", true, ""}, Pfx{"signer-legacy-rc2.pfx", "s3cret", true, ""},
                         Pfx{"signer-pw.pfx", "wrong", false, "The specified network password is not correct.\r\nNativeErrorCode: 86\r\n"},
                         Pfx{"certs-only.pfx", "", false, "NativeErrorCode: -2146885628 [CertFindCertificateInStore]\r\n"},
                         Pfx{"missing.pfx", "", false, "NativeErrorCode: 2\r\n"}}) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ(LoadPfxFile(c, p.file, p.password), p.loads) << LastError(c);
        EXPECT_EQ(Flag(&ICertificate::get_HasPrivateKey, c), p.loads);
        EXPECT_EQ(Flag(&ICertificate::get_HasCertificate, c), p.loads);  // a failed load leaves it empty
        if (!p.loads) {
            EXPECT_THAT(LastError(c), HasSubstr(p.error));
        }
    }
}

// The oldest exporters' layout (the key sealed with RC2-40) loads and signs, beside the common legacy
// one (certificates RC2-40, key triple DES).
TEST(Certificate, LegacyPfxLayoutsSign) {
    // A load alone would not prove that the key was unsealed correctly, so each layout also has to
    // make a signature that openssl accepts.
    for (const char* file : {"signer-legacy.pfx", "signer-legacy-rc2.pfx"}) {
        SCOPED_TRACE(file);
        auto c = NewCertificate();
        ASSERT_TRUE(LoadPfxFile(c, file, "s3cret")) << LastError(c);
        const std::string signature = Sign(c, "legacy content");
        ASSERT_FALSE(signature.empty()) << LastError(c);
        TempDir dir;
        WriteFile(dir.path() / "content", "legacy content");
        WriteFile(dir.path() / "sig.p7s", signature);
        // The signature is detached, so openssl gets the signed bytes through -content, and
        // -binary keeps it from translating line ends. Only the exit status counts: 0 means that
        // both the signature and the chain up to ca.crt hold.
        EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + (dir.path() / "sig.p7s").string() + " -CAfile " +
                        Pki().Path("ca.crt") + " -content " + (dir.path() / "content").string() + " -out /dev/null")
                      .status,
                  0);
    }
}

// Of several keyed certificates in one PFX the last signs; the keyless ones travel along.
TEST(Certificate, APfxWithSeveralKeysSignsWithTheLast) {
    TempDir dir;
    const std::string pfx = (dir.path() / "two.pfx").string();
    // The order of the pairs is the point of the test: signer stands last and must be the one that
    // signs. Swapping them would make recip the expected signer.
    WriteMultiKeyPfx(pfx, {{Pki().Path("recip.key"), Pki().Path("recip.crt")}, {Pki().Path("signer.key"), Pki().Path("signer.crt")}},
                     "s3cret");
    auto c = NewCertificate();
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(c->LoadPFXFromFile(MakeBstr(pfx).get(), MakeBstr("s3cret").get(), 0x1000, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE) << LastError(c);
    WriteFile(dir.path() / "sig.p7s", Sign(c, "x"));
    // Two outputs in one string: first the serial number that the signature names for its signer,
    // then the "serial=" line of signer.crt to compare it with.
    const CommandResult signers = Shell("openssl cms -cmsout -print -inform DER -in " + (dir.path() / "sig.p7s").string() +
                                        " | grep -A2 'd.issuerAndSerialNumber' | grep serialNumber; openssl x509 -in " +
                                        Pki().Path("signer.crt") + " -noout -serial");
    ASSERT_EQ(signers.status, 0);
    // Skips the 7 characters of "serial=" and takes up to 40 hex digits, which is a serial of 20
    // bytes. The check below compares the first 16 of them and allows leading zeros after 0x.
    const std::string signerSerial = signers.output.substr(signers.output.rfind("serial=") + 7, 40);
    EXPECT_THAT(signers.output, ::testing::ContainsRegex("serialNumber: 0x0*" + signerSerial.substr(0, 16)));
    // The recip certificate came in the same PFX with a key of its own; it must not be carried in
    // a signature that signer made.
    EXPECT_THAT(Shell("openssl cms -cmsout -print -inform DER -in " + (dir.path() / "sig.p7s").string()).output,
                Not(HasSubstr("subject: CN=recip")));
}

TEST(Certificate, NullArgumentsAndForeignHandles) {
    auto c = NewCertificate();
    VARIANT_BOOL ok = 1;
    // A null argument is not an HRESULT failure: each call returns S_OK and the bracketed name in
    // the error text tells which argument was missing. The calls share one object, so each text
    // has to replace the one before.
    EXPECT_EQ(c->FindSubject(nullptr, 0x10000, MakeBstr("My").get(), &ok), S_OK);
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [FindKey]\r\n"));
    EXPECT_EQ(c->FindSubject(MakeBstr("x").get(), 0x10000, nullptr, &ok), S_OK);
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [StoreName]\r\n"));
    EXPECT_EQ(c->LoadCertFromFile(nullptr, &ok), S_OK);
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [CERTFile]\r\n"));
    // A number instead of a byte array, to show that LoadCert checks the type of its VARIANT. A
    // VT_I4 owns no memory, so it needs no VariantClear.
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 3;
    EXPECT_EQ(c->LoadCert(number, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [CERTContent]\r\n"));
    // Nothing has been loaded into c so far, so signing fails under [SignMessage]. A certificate
    // that lacks only its key fails under [PrivateKey] instead, as the first test shows.
    EXPECT_TRUE(Sign(c, "x").empty());
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [SignMessage]\r\n"));

    // A number nobody handed out is no certificate.
    EXPECT_EQ(c->put_Handle(0x12345678), S_OK);
    // The setter returned S_OK even so; that the number was refused shows only in the missing
    // certificate and the error text.
    EXPECT_FALSE(Flag(&ICertificate::get_HasCertificate, c));
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 87 [Handle]\r\n"));

    // Another object's number shares its certificate and key, and outlives that object's unload.
    auto signer = NewCertificate();
    ASSERT_TRUE(LoadPfxFile(signer, "signer-pw.pfx", "s3cret"));
    EXPECT_EQ(c->put_Handle(HandleOf(signer)), S_OK);
    signer->Unload();
    EXPECT_TRUE(Flag(&ICertificate::get_HasPrivateKey, c));
    EXPECT_FALSE(Sign(c, "still signs").empty());
}

TEST(Certificate, FindsBySubjectInTheUsersStore) {
    TempDir home;
    // The store named "My" is a folder of that name under HOME. The certificate and its key lie
    // side by side with the same stem, and the test expects the key to be found along with the
    // certificate.
    const auto store = home.path() / ".config/quillpost/certstore/My";
    std::filesystem::create_directories(store);
    std::filesystem::copy_file(Pki().Path("signer.crt"), store / "signer.crt");
    std::filesystem::copy_file(Pki().Path("signer.key"), store / "signer.key");
    const ScopedEnv env("HOME", home.path().c_str());
    auto c = NewCertificate();
    VARIANT_BOOL ok = 0;
    // HOME already points to the temporary folder, so the user's real store is not searched. The
    // search text is in capitals on purpose: the match has to ignore case.
    ASSERT_EQ(c->FindSubject(MakeBstr("SIGNER@example").get(), 0x10000, MakeBstr("My").get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << LastError(c);
    EXPECT_TRUE(Flag(&ICertificate::get_HasPrivateKey, c));
    uint64_t storeNumber = 0;
    c->get_Store(&storeNumber);
    EXPECT_NE(storeNumber, 0u);

    // Finding nothing is S_OK with ok false. The code -2146885628 is 0x80092004 read as a signed
    // 32-bit number.
    ASSERT_EQ(c->FindSubject(MakeBstr("nobody").get(), 0x10000, MakeBstr("My").get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_THAT(LastError(c), HasSubstr("Cannot find object or property.\r\nNativeErrorCode: -2146885628\r\n"));
    // A store name that steps out of the store folder gets error 123, not the "cannot find" code
    // of the search above: the name itself is refused.
    ASSERT_EQ(c->FindSubject(MakeBstr("signer").get(), 0x10000, MakeBstr("../My").get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_THAT(LastError(c), HasSubstr("NativeErrorCode: 123\r\n"));
}

// A detached signature that openssl cms verifies over exactly the signed bytes: SHA-256 (SHA-1 when
// DigestAlgorithm says so), a signing time, and the PFX's CA certificate carried along.
TEST(Certificate, SignaturesVerifyWithOpensslOverExactlyTheContent) {
    auto c = NewCertificate();
    ASSERT_TRUE(LoadPfxFile(c, "signer-pw.pfx", "s3cret"));
    Bstr digest;
    c->get_DigestAlgorithm(digest.Out());
    EXPECT_EQ(Utf8(digest.get()), "sha256");
    // The byte 0x80 is not valid UTF-8 on its own, so the signature verifies only if the content
    // is handled as bytes and never converted as text.
    const std::string content = "Content-Type: text/plain\r\n\r\nsigned \x80 bytes\r\n";
    TempDir dir;
    WriteFile(dir.path() / "content", content);
    // Changes a single byte and keeps the length: the last 3 bytes "s\r\n" go and "X\r\n" comes,
    // so "bytes" ends as "byteX".
    WriteFile(dir.path() / "tampered", content.substr(0, content.size() - 3) + "X\r\n");
    // The order matters, as the setting stays on the object from one pass to the next. The md5 row
    // is the unknown name: it leaves the SHA1 of the row before in force, so its signature is
    // expected to say sha1.
    for (const char* algorithm : {"sha256", "SHA1", "md5"}) {
        SCOPED_TRACE(algorithm);
        c->put_DigestAlgorithm(MakeBstr(algorithm).get());  // an unknown name changes nothing
        const std::string signature = Sign(c, content);
        ASSERT_FALSE(signature.empty()) << LastError(c);
        WriteFile(dir.path() / "sig.p7s", signature);
        // Ends in "-content " so that the file to check can be appended: the same signature must
        // pass for the content and fail for the changed copy.
        const std::string verify = "openssl cms -verify -binary -inform DER -in " + (dir.path() / "sig.p7s").string() +
                                   " -CAfile " + Pki().Path("ca.crt") + " -out /dev/null -content ";
        EXPECT_EQ(Shell(verify + (dir.path() / "content").string()).status, 0);
        EXPECT_NE(Shell(verify + (dir.path() / "tampered").string()).status, 0);
        // The CA certificate travels in the signature: no -CAfile chain needed beyond the root itself.
        const CommandResult printed =
            Shell("openssl cms -cmsout -print -inform DER -in " + (dir.path() / "sig.p7s").string());
        // Only the first row expects sha256. The std::string makes this a comparison of text; two
        // plain char pointers would be compared by address.
        EXPECT_THAT(printed.output, HasSubstr(std::string("algorithm: ") + (algorithm == std::string("sha256") ? "sha256" : "sha1")));
        EXPECT_THAT(printed.output, HasSubstr("signingTime"));
        EXPECT_THAT(printed.output, HasSubstr("CN=Quillpost Test CA"));
        EXPECT_THAT(printed.output, HasSubstr("CN=signer"));
    }
    // Once emptied the object reads sha1, while after the PFX load it read sha256.
    c->Unload();
    c->get_DigestAlgorithm(digest.Out());
    EXPECT_EQ(Utf8(digest.get()), "sha1");
}

// Signing and encrypting are refused for certificates whose usages forbid them (every verifier would
// refuse the signature, or no reader could open the envelope), with a text naming the usage.
TEST(Certificate, UsagesThatForbidSigningOrEncryptingAreRefused) {
    struct Case {
        const char* pfx;
        const char* reason;  // empty: signs
    };
    // The first two certificates load with their keys and are refused only when they are asked to
    // sign, each for a different extension. The third shows that a certificate limited to signing
    // still passes.
    for (const Case& c : {Case{"encipher-only.pfx", "its key usage allows neither digitalSignature nor nonRepudiation"},
                          Case{"tls-client.pfx", "its extended key usage allows neither emailProtection nor anyExtendedKeyUsage"},
                          Case{"sign-only.pfx", ""}}) {
        SCOPED_TRACE(c.pfx);
        auto signer = NewCertificate();
        ASSERT_TRUE(LoadPfxFile(signer, c.pfx, ""));
        const std::string signature = Sign(signer, "content");
        EXPECT_EQ(signature.empty(), *c.reason != '\0');
        if (*c.reason) {
            EXPECT_EQ(LastError(signer), std::string("The certificate is not valid for the requested usage: ") + c.reason +
                                             " (CN=" + std::string(c.pfx, std::strlen(c.pfx) - 4) + ", emailAddress=" +
                                             std::string(c.pfx, std::strlen(c.pfx) - 4) +
                                             "@example.test)\r\nNativeErrorCode: -2146762480 [CryptSignMessage]\r\n");
        }
    }
    // The encrypting side, with one RSA and one EC certificate, because the usage a recipient
    // needs depends on the type of its key.
    for (const char* file : {"sign-only.crt", "ec-sign-only.crt"}) {
        SCOPED_TRACE(file);
        auto recipient = NewCertificate();
        ASSERT_TRUE(LoadCertFile(recipient, Pki().Path(file)));
        auto collection = NewCertificateCollection();
        collection->Add(recipient.get());
        VARIANT in;
        BytesToVariant("secret", &in);
        VARIANT out;
        VariantInit(&out);
        // A refusal is S_OK with out left at VT_EMPTY, so out holds nothing to clear. The error
        // text is read from the collection, not from the recipient's certificate object.
        EXPECT_EQ(collection->EncryptMessage(5, in, &out), S_OK);
        EXPECT_EQ(out.vt, VT_EMPTY);
        VariantClear(&in);
        Bstr text;
        collection->GetLastError(text.Out());
        // The first letter of the file name picks the expected text: "ec-sign-only.crt" is the EC
        // case, "sign-only.crt" the RSA one.
        EXPECT_THAT(Utf8(text.get()), HasSubstr(file[0] == 'e' ? "its key usage lacks keyAgreement, which an EC recipient needs"
                                                                : "its key usage lacks keyEncipherment, which an RSA recipient needs"));
        EXPECT_THAT(Utf8(text.get()), HasSubstr("NativeErrorCode: -2146762480 [EncryptContent]\r\n"));
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty collection of
// its own.
class Collection : public ::testing::Test {
protected:
    // Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. After a failed
    // load the test is marked as failed but still gets an object, one without a certificate.
    ComPtr<ICertificate> Loaded(const char* file) {
        auto c = NewCertificate();
        EXPECT_TRUE(LoadCertFile(c, Pki().Path(file)));
        return c;
    }
    // Reads the list through Count and Item, so a comparison of two vectors checks size and order
    // at once. A slot that gives no object shows up as 0.
    std::vector<uint64_t> Handles() {
        int32_t count = 0;
        collection_->get_Count(&count);
        std::vector<uint64_t> handles;
        for (int32_t i = 0; i < count; ++i) {
            ComPtr<ICertificate> item;
            collection_->Item(i, item.Out());
            handles.push_back(item ? HandleOf(item) : 0);
        }
        return handles;
    }
    ComPtr<ICertificateCollection> collection_ = NewCertificateCollection();
};

TEST_F(Collection, ListMembers) {
    auto a = Loaded("recip.crt"), b = Loaded("recip2.crt"), c = Loaded("signer.crt");
    collection_->Add(a.get());
    collection_->Add(b.get());
    // Inserting at 0 moves the others up: a, b becomes c, a, b.
    collection_->Insert(0, c.get());
    EXPECT_EQ(Handles(), (std::vector<uint64_t>{HandleOf(c), HandleOf(a), HandleOf(b)}));
    // Of these three calls only one may add an entry, which takes the list from 3 to 4. The later
    // removals show that the new entry stands last, behind a and b.
    collection_->Insert(5, c.get());
    collection_->Insert(-1, c.get());
    collection_->Add(nullptr);
    EXPECT_EQ(Handles().size(), 4u);
    // With 4 entries index 4 is one past the end and must remove nothing. Index 3 then takes the
    // last entry and index 0 the c at the front, which leaves a, b. Going from the back keeps the
    // earlier indexes valid.
    collection_->RemoveAt(4);
    collection_->RemoveAt(3);
    collection_->RemoveAt(0);
    EXPECT_EQ(Handles(), (std::vector<uint64_t>{HandleOf(a), HandleOf(b)}));
    ComPtr<ICertificate> none;
    // An index outside the list, here one past the end and then -1, is no error: the call returns
    // S_OK and hands out no object.
    EXPECT_EQ(collection_->Item(2, none.Out()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(collection_->Item(-1, none.Out()), S_OK);
    EXPECT_FALSE(none);

    // The collection holds the objects themselves: an unload there is seen here.
    VARIANT_BOOL has = 0;
    collection_->get_HasEncryptCert(&has);
    EXPECT_EQ(has, VARIANT_TRUE);
    a->Unload();
    b->Unload();
    collection_->get_HasEncryptCert(&has);
    EXPECT_EQ(has, VARIANT_FALSE);
    collection_->Clear();
    EXPECT_TRUE(Handles().empty());
}

// Gives the envelope as DER bytes, or "" when none was made. The algorithm is the plain number
// that EncryptMessage takes; the table in the next test pairs each with the name openssl prints.
std::string Encrypt(const ComPtr<ICertificateCollection>& collection, int32_t algorithm, std::string_view content) {
    return Apply([&](VARIANT in, VARIANT* out) { return collection->EncryptMessage(algorithm, in, out); }, content);
}

// Every algorithm, two recipients, each able to decrypt with its own key (openssl cms -decrypt with
// -recip, which never "decrypts" to garbage); RC2 and RC4 with 128-bit keys.
TEST_F(Collection, EnvelopesDecryptForEveryRecipient) {
    auto a = Loaded("recip.crt"), b = Loaded("recip2.crt");
    collection_->Add(a.get());
    collection_->Add(b.get());
    const std::string content = "Subject: secret\r\n\r\nfor two readers\r\n";
    TempDir dir;
    struct Algorithm {
        int32_t number;
        const char* printed;
    };
    // Numbers 0 and 7 both give rc2-cbc. Each row is checked twice: by the algorithm name in the
    // printed structure, and by opening the envelope.
    for (const Algorithm& alg : {Algorithm{0, "rc2-cbc"}, Algorithm{1, "rc4"}, Algorithm{2, "des-cbc"},
                                 Algorithm{3, "des-ede3-cbc"}, Algorithm{4, "aes-128-cbc"}, Algorithm{5, "aes-256-cbc"},
                                 Algorithm{6, "aes-256-gcm"}, Algorithm{7, "rc2-cbc"}}) {
        SCOPED_TRACE(alg.number);
        const std::string enveloped = Encrypt(collection_, alg.number, content);
        ASSERT_FALSE(enveloped.empty());
        const auto file = dir.path() / "env.der";
        WriteFile(file, enveloped);
        const CommandResult printed = Shell("openssl cms -cmsout -print -inform DER -in " + file.string());
        EXPECT_THAT(printed.output, HasSubstr("algorithm: " + std::string(alg.printed)));
        for (const char* reader : {"recip", "recip2"}) {
            // Only RC2, RC4 and DES need the legacy provider; AES and triple DES open without it.
            const bool legacy = alg.number <= 2 || alg.number == 7;
            // The default provider is named beside the legacy one because openssl no longer loads
            // it by itself once any provider is asked for. With -recip openssl picks the entry
            // made for this reader, so each pass proves that reader's own copy of the content key.
            const CommandResult decrypted = Shell(std::string("openssl cms -decrypt ") +
                                                  (legacy ? "-provider legacy -provider default " : "") + "-binary -inform DER -in " +
                                                  file.string() + " -recip " + Pki().Path(std::string(reader) + ".crt") +
                                                  " -inkey " + Pki().Path(std::string(reader) + ".key"));
            EXPECT_EQ(decrypted.status, 0) << decrypted.output;
            EXPECT_EQ(decrypted.output, content);
        }
    }
    // RC2 with a 128-bit key: effective key bits 128 are written as the version number 58.
    WriteFile(dir.path() / "rc2.der", Encrypt(collection_, 0, content));
    // The integer is printed in hex, where 58 is 3A.
    EXPECT_THAT(Shell("openssl cms -cmsout -print -inform DER -in " + (dir.path() / "rc2.der").string()).output,
                ::testing::ContainsRegex("INTEGER +:3A"));
}

// An EC recipient gets its key by key agreement; AES-GCM makes AuthEnvelopedData.
TEST_F(Collection, EcRecipientsAndAuthenticatedEnvelopes) {
    auto ec = Loaded("ec.crt");
    collection_->Add(ec.get());
    TempDir dir;
    // Both are AES-256: 5 is CBC and 6 is GCM. The mode decides the CMS content type, which is why
    // the expected type below depends on the number.
    for (const int32_t algorithm : {5, 6}) {
        WriteFile(dir.path() / "env.der", Encrypt(collection_, algorithm, "for the EC reader\r\n"));
        const CommandResult printed = Shell("openssl cms -cmsout -print -inform DER -in " + (dir.path() / "env.der").string());
        EXPECT_THAT(printed.output, HasSubstr(algorithm == 6 ? "id-smime-ct-authEnvelopedData" : "pkcs7-envelopedData"));
        const CommandResult decrypted = Shell("openssl cms -decrypt -binary -inform DER -in " + (dir.path() / "env.der").string() +
                                              " -recip " + Pki().Path("ec.crt") + " -inkey " + Pki().Path("ec.key"));
        EXPECT_EQ(decrypted.status, 0) << decrypted.output;
        EXPECT_EQ(decrypted.output, "for the EC reader\r\n");
    }
}

// LoadCertFromFile takes the first certificate of a bundle (the command line adds them all).
TEST_F(Collection, ABundleFileLoadsItsFirstCertificate) {
    for (const char* bundle : {"both.p7b", "both.pem"}) {
        SCOPED_TRACE(bundle);
        auto first = Loaded(bundle);
        // Both passes share collection_, so the certificate of the previous bundle has to go
        // before the next one is added.
        collection_->Clear();
        collection_->Add(first.get());
        TempDir dir;
        WriteFile(dir.path() / "env.der", Encrypt(collection_, 5, "for the first\r\n"));
        for (const char* reader : {"recip", "recip2"}) {
            const CommandResult opened = Shell("openssl cms -decrypt -binary -inform DER -in " + (dir.path() / "env.der").string() +
                                               " -recip " + Pki().Path(std::string(reader) + ".crt") + " -inkey " +
                                               Pki().Path(std::string(reader) + ".key"));
            // The second reader has to fail: recip2 is in the bundle as well, and if it could open
            // the envelope, more than the first certificate would have been loaded.
            EXPECT_EQ(opened.status == 0, reader == std::string("recip")) << reader;
        }
    }
}

// Covers a collection with no entries, then one whose only entry holds no certificate. Both give
// no envelope and no error text, unlike a recipient whose usages forbid encryption, so a caller
// cannot rely on the text alone to notice that nothing was encrypted.
TEST_F(Collection, NothingToEncryptForLeavesTheErrorAlone) {
    EXPECT_TRUE(Encrypt(collection_, 0, "x").empty());
    auto empty = NewCertificate();
    collection_->Add(empty.get());
    EXPECT_TRUE(Encrypt(collection_, 0, "x").empty());
    Bstr text;
    collection_->GetLastError(text.Out());
    EXPECT_EQ(Utf8(text.get()), "");
}

}  // namespace
}  // namespace quillpost::test

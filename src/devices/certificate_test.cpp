/*
 * Checks the device certificate by parsing the produced DER back with OpenSSL and reading each
 * field, the validity offsets, the extensions, the signature and the returned private key. Further
 * tests check that certificates made at different moments differ but keep the same key, and that
 * mismatched or wrongly sized keys are refused. The fixture builds a valid key pair from a fixed
 * seed, with the private key laid out as seed followed by public key.
 */
#include "devices/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/encoding.hpp"
#include "crypto/ed25519.hpp"

namespace tw::devices {
namespace {

using namespace std::chrono_literals;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// d2i_X509 moves the pointer past what it reads and returns null for bad DER, so callers test the
// unique_ptr before use.
std::unique_ptr<X509, X509Free> parse(const std::string& der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Returns an empty string when the key cannot be read, so a comparison with a real key fails
// instead of crashing.
std::string rawPublic(EVP_PKEY* k) {
  std::string out(32, '\0');
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    return "";
  }
  return out;
}

// Seconds from `t` to the ASN.1 time.
int64_t secondsFrom(Time t, const ASN1_TIME* asn1) {
  // timegm reads the tm as UTC. INT64_MIN on a parse failure cannot equal any expected offset.
  struct tm tm{};
  if (ASN1_TIME_to_tm(asn1, &tm) != 1) return INT64_MIN;
  return timegm(&tm) -
         std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
}

class CertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = std::string(32, '\x07');
    pub_ = crypto::Ed25519PublicKey(seed_).value();
    // 32 seed bytes plus 32 public-key bytes give the 64-byte private key the builder expects.
    priv_ = seed_ + pub_;
  }
  std::string seed_, pub_, priv_;
};

TEST_F(CertificateTest, HoldsExactlyTheDeviceFields) {
  // The extra half second checks that fractional time does not change the whole-hour offsets
  // below.
  Time now = Time(std::chrono::sys_days(std::chrono::year{2025} / 3 / 4)) + 10h + 500ms;
  auto made = SelfSignedCertificateAt(pub_, priv_, now);
  ASSERT_TRUE(made) << made.error().message();
  auto cert = parse(made->certificate);
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);

  X509_NAME* subject = X509_get_subject_name(cert.get());
  EXPECT_EQ(X509_NAME_entry_count(subject), 1);
  char cn[64] = {};
  EXPECT_GT(X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn), 0);
  EXPECT_STREQ(cn, "tarnwick-device");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  EXPECT_EQ(secondsFrom(now, X509_get0_notBefore(cert.get())), -3600);
  // 87,600 hours times 3,600 is 315,360,000 seconds after the creation moment.
  EXPECT_EQ(secondsFrom(now, X509_get0_notAfter(cert.get())), 87600 * 3600);

  EXPECT_EQ(X509_get_ext_count(cert.get()), 2);
  int ku = X509_get_ext_by_NID(cert.get(), NID_key_usage, -1);
  ASSERT_GE(ku, 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(cert.get(), ku)), 1);
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  // Exactly two extensions are expected, and basic constraints is not one of them.
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1), -1);

  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ED25519);
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_ED25519);
  EXPECT_EQ(rawPublic(key), pub_);
  // Verifying with the certificate's own public key proves that it is self-signed by the device
  // key.
  EXPECT_EQ(X509_verify(cert.get(), key), 1);

  // The key handed to TLS is the identity's own.
  auto p = reinterpret_cast<const unsigned char*>(made->privateKey.data());
  // d2i_AutoPrivateKey recognises the PKCS #8 wrapping and yields an Ed25519 key, whose public
  // half must equal the identity's.
  std::unique_ptr<EVP_PKEY, PkeyFree> priv(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(made->privateKey.size())));
  ASSERT_TRUE(priv);
  EXPECT_EQ(EVP_PKEY_get_id(priv.get()), EVP_PKEY_ED25519);
  EXPECT_EQ(rawPublic(priv.get()), pub_);
}

TEST_F(CertificateTest, EachMomentGivesItsOwnCertificate) {
  Time now = Now();
  auto a = SelfSignedCertificateAt(pub_, priv_, now);
  auto b = SelfSignedCertificateAt(pub_, priv_, now + 1s);
  auto c = SelfSignedCertificate(pub_, priv_);
  ASSERT_TRUE(a && b && c);
  // One second apart changes the validity times, so the DER differs even though the key is the
  // same.
  EXPECT_NE(a->certificate, b->certificate);
  auto ca = parse(a->certificate), cb = parse(b->certificate), cc = parse(c->certificate);
  ASSERT_TRUE(ca && cb && cc);
  EXPECT_EQ(rawPublic(X509_get0_pubkey(ca.get())), rawPublic(X509_get0_pubkey(cb.get())));
  // The untimed call must put notBefore within five seconds of one hour before the current time.
  EXPECT_LE(std::abs(secondsFrom(Now(), X509_get0_notBefore(cc.get())) + 3600), 5);
}

TEST_F(CertificateTest, RefusesKeysThatDoNotBelongTogether) {
  // A different seed gives a real public key that does not belong to priv_.
  std::string otherPub = crypto::Ed25519PublicKey(std::string(32, '\x08')).value();
  struct Case {
    const char* name;
    std::string pub, priv;
  } cases[] = {
      {"other public key", otherPub, priv_},
      {"seed only", pub_, seed_},
      {"short public key", pub_.substr(1), priv_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three cases must fail: the first at the derivation check, the other two at the size
    // check (a 32-byte private key, a 31-byte public key).
    EXPECT_FALSE(SelfSignedCertificate(c.pub, c.priv));
  }
}

}  // namespace
}  // namespace tw::devices

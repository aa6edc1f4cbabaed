// The stored form of type data and the content hash, beside a plain SHA-256 of the same
// bytes: what the node adds on top of hashing when it stamps a resource.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "resources/typedata.hpp"

namespace {

using tw::resources::buildTypeData;
using tw::resources::contentHash;

// Five text fields, text0 to text4, followed by `secrets` secret fields, each field labelled with
// its own key.
tw::templates::Template textTemplate(int secrets) {
  tw::templates::Template t;
  for (int i = 0; i < 5; ++i) {
    tw::templates::Field f;
    f.Key = "text" + std::to_string(i);
    f.Label = f.Key;
    f.Type = "text";
    t.Fields.push_back(f);
  }
  for (int i = 0; i < secrets; ++i) {
    tw::templates::Field f;
    f.Key = "secret" + std::to_string(i);
    f.Label = f.Key;
    f.Type = "secret";
    t.Fields.push_back(f);
  }
  return t;
}

// A JSON object carrying the template's keys, text values containing markup characters, and an
// "ignored" member the template lacks. For secrets = 2, the keys are text0 to text4, secret0,
// secret1 and ignored.
std::string submission(int secrets) {
  std::string s = "{";
  for (int i = 0; i < 5; ++i) {
    s += "\"text" + std::to_string(i) + "\": \"Some <b>value</b> & text number " + std::to_string(i) +
         " with a few more words in it\", ";
  }
  for (int i = 0; i < secrets; ++i) s += "\"secret" + std::to_string(i) + "\": \"s3cr3t-value\", ";
  s += "\"ignored\": 1}";
  return s;
}

tw::resources::TypeDataEnv env() {
  // Static, so the Encryptor is built once for every benchmark. The second function returns an
  // empty string for any argument.
  static auto enc = *tw::crypto::Encryptor::New(std::string(32, 'k'));
  return {[] { return tw::Result<std::shared_ptr<tw::crypto::Encryptor>>(enc); },
          [](const std::string&) -> tw::Result<std::string> { return std::string(); }};
}

void BM_StoredForm(benchmark::State& state) {
  int secrets = static_cast<int>(state.range(0));
  auto t = textTemplate(secrets);
  std::string in = submission(secrets);
  auto e = env();
  // Throughput is counted in bytes of the submitted JSON.
  for (auto _ : state) benchmark::DoNotOptimize(buildTypeData(t, in, "", e));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
// With no secret fields, and with two.
BENCHMARK(BM_StoredForm)->Arg(0)->Arg(2);

void BM_ContentHash(benchmark::State& state) {
  std::string stored = *buildTypeData(textTemplate(0), submission(0), "", env());
  for (auto _ : state) benchmark::DoNotOptimize(contentHash("A title", stored, {std::string(32, 'd')}));
  // The plain SHA-256 benchmark also adds 40 bytes to its input size, so the two rates compare
  // like for like.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size() + 40));
}
BENCHMARK(BM_ContentHash);

void BM_PlainSHA256(benchmark::State& state) {
  // Filled with 'x', because only the length matters for a plain digest.
  std::string bytes(submission(0).size() + 40, 'x');
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len;
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainSHA256);

}  // namespace

BENCHMARK_MAIN();

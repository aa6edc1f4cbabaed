// The attachment service over a real database and a real local store: streamed uploads,
// field replacement, files shared between rows, received files, and releasing files.
#include "attachments/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/encoding.hpp"
#include "db/migrate.hpp"
#include "db/test_util.hpp"
#include "storage/local.hpp"
#include "storage/test_sources.hpp"
#include "testing/temp_dir.hpp"

#include <openssl/sha.h>

namespace tw::attachments {
namespace {

namespace fs = std::filesystem;
using storage::ChoppySource;
using storage::Pattern;

// A single background context is shared by every call in these tests.
const Context kCtx = Context::Background();
// Used as the template id of each seeded resource.
const std::string kBookmark = "00000000-0000-4000-9000-000000000001";

// Raw 32-byte digest, the same form ContentHash holds and PutFull requires.
std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Access as the catalogue grants it: the owner and administrators write, shared
// resources are readable by everyone; trashed and missing ones are not found.
class TableAuthorizer final : public ResourceAuthorizer {
 public:
  explicit TableAuthorizer(db::Database& db) : db_(db) {}
  // The deleted_at filter makes a trashed resource look missing. Read access comes from owning or
  // administering the resource, or from its being shared; write access comes only from owning or
  // administering it.
  Result<Access> CanAccess(const Context&, const std::string& id, const auth::Caller& caller) override {
    auto row = db_.QueryRow("SELECT owner_id, visibility FROM resources WHERE id = ?1 AND deleted_at IS NULL", id);
    // Only "no rows" becomes ErrResourceNotFound; other database errors are passed through as they
    // are.
    if (!row) return Unexpected(Is(row.error(), db::ErrNoRows) ? Error(ErrResourceNotFound) : row.error());
    bool full = caller.OwnsOrAdministers(row->String(0));
    return Access{full || row->String(1) == "shared", full};
  }

 private:
  db::Database& db_;
};

// A record as a peer announces it.
Attachment received(const std::string& resource, const std::string& hash,
                    std::optional<std::string> field = std::nullopt) {
  // ID, StoragePath and SizeBytes are left empty, because PutFull fills them.
  Attachment a;
  a.ResourceID = resource;
  a.OriginalName = "received.txt";
  a.MimeType = "text/plain";
  a.UploadedBy = "owner";
  a.FieldKey = std::move(field);
  a.ContentHash = hash;
  return a;
}

class CountingBumper final : public SyncBumper {
 public:
  // Locked because the service may call it from several threads; counts stamps per resource id.
  Result<> BumpSync(const Context&, const std::string& id) override {
    std::lock_guard lock(mu);
    ++bumps[id];
    return Ok();
  }
  std::mutex mu;
  std::map<std::string, int> bumps;
};

class AttachmentServiceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list. So dir_ exists before
  // db_ and store_ use its paths, and db_ exists before auth_ and repo_ take it.
  AttachmentServiceTest()
      : db_(db::testutil::MustConnect((dir_ / "node.db").string())),
        store_(*storage::NewLocalBackend((dir_ / "uploads").string())),
        auth_(*db_),
        repo_(*db_),
        service_(repo_, *store_, auth_, bumper_) {
    // Migrations run before seeding. Users "owner" and "other" and resources r1 and r2, both owned
    // by "owner", are seeded for every test.
    if (auto m = db::Migrate(*db_); !m) throw std::runtime_error(m.error().message());
    for (const char* user : {"owner", "other"}) {
      must(db_->Exec("INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?1, 'x', ?1)", user));
    }
    for (const char* id : {"r1", "r2"}) {
      must(db_->Exec("INSERT INTO resources (id, title, template_id, owner_id) VALUES (?1, ?1, ?2, 'owner')", id,
                     kBookmark));
    }
  }

  // Throws, so a setup step that fails aborts the test instead of leaving it half seeded.
  template <class T>
  static void must(const Result<T>& r) {
    if (!r) throw std::runtime_error(r.error().message());
  }

  Result<Attachment> upload(const std::string& resource, const std::string& name, ByteReader& body,
                            std::optional<std::string> field = std::nullopt, const std::string& user = "owner",
                            std::function<Result<std::optional<std::string>>()> finish = nullptr) {
    // Content type is left empty to reach the service's default MIME type.
    UploadPart part{name, "", &body, std::move(finish)};
    return service_.Upload(kCtx, resource, auth::Caller{.userID = user}, part, std::move(field));
  }

  // Every stored file, by key.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "uploads")) {
      if (e.is_regular_file()) out[e.path().filename().string()] = testing::ReadFile(e.path());
    }
    return out;
  }
  int64_t rows() { return db::testutil::Count(*db_, "SELECT count(*) FROM attachments"); }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<storage::LocalBackend> store_;
  TableAuthorizer auth_;
  CountingBumper bumper_;
  Repo repo_;
  Service service_;
};

// 3 << 20 is 3145728 bytes. The test checks that the streamed size and digest match the whole
// pattern, that exactly one file holds it, that one stamp was made, and that the row read back
// carries the same hash and upload time.
TEST_F(AttachmentServiceTest, UploadStreamsIntoTheStoreWithItsDigest) {
  const std::string data = Pattern(3 << 20, 5);
  ChoppySource src(data);
  auto a = upload("r1", "big.bin", src);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->SizeBytes, 3 << 20);
  EXPECT_EQ(a->ContentHash, sha256(data));
  EXPECT_EQ(a->MimeType, "application/octet-stream");
  EXPECT_EQ(a->UploadedBy, "owner");
  EXPECT_FALSE(a->FieldKey);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a->StoragePath, data}}));
  EXPECT_EQ(bumper_.bumps["r1"], 1);
  auto back = repo_.GetByID(a->ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ContentHash, a->ContentHash);
  EXPECT_EQ(back->UploadedAt, a->UploadedAt);
}

TEST_F(AttachmentServiceTest, FailedUploadsLeaveNoRowAndNoFile) {
  struct Case {
    std::string name, resource, user;
    std::function<std::unique_ptr<ByteReader>()> body;
    std::function<Result<std::optional<std::string>>()> finish;
    std::string error;
  };
  // These cases fail at different stages: the first two before anything is stored, the third while
  // storing, and the last after the file is stored, when Finish fails.
  const Case cases[] = {
      {"not the owner", "r1", "other", [] { return std::make_unique<StringReader>("x"); }, nullptr, "forbidden"},
      {"no such resource", "nope", "owner", [] { return std::make_unique<StringReader>("x"); }, nullptr,
       "resource not found"},
      {"the body breaks off", "r1", "owner", [] { return std::make_unique<ChoppySource>(Pattern(900000), 500000); },
       nullptr, "source broke"},
      {"the rest of the form is bad", "r1", "owner", [] { return std::make_unique<StringReader>("xyz"); },
       [] { return Result<std::optional<std::string>>(Unexpected(Error::New("truncated form"))); }, "truncated form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = c.body();
    auto a = upload(c.resource, "f.txt", *body, std::nullopt, c.user, c.finish);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), c.error);
    EXPECT_EQ(rows(), 0);
    // Holds even for the Finish case, because the file already written is removed by the cleanup
    // path.
    EXPECT_TRUE(stored().empty());
  }
  // No stamp at all, since BumpSync is reached only after the row is written.
  EXPECT_TRUE(bumper_.bumps.empty());
}

TEST_F(AttachmentServiceTest, AFieldsFileIsReplacedOnlyOnceTheNewOneIsStored) {
  StringReader first("first");
  auto a = upload("r1", "a.png", first, "cover");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->FieldKey, "cover");

  // A replacement that fails keeps the field's file.
  ChoppySource broken(Pattern(100000), 50000);
  // The broken body fails inside Save, before the field's row is touched, so the first file and
  // its row survive.
  ASSERT_FALSE(upload("r1", "b.png", broken, "cover"));
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a->StoragePath, "first"}}));
  EXPECT_TRUE(repo_.GetByID(a->ID));

  // The key may come after the file, as the rest of the form.
  StringReader second("second");
  // No field key is passed; it comes from Finish, as if read from the rest of the form.
  auto b = upload("r1", "b.png", second, std::nullopt, "owner",
                  [] { return Result<std::optional<std::string>>(std::optional<std::string>("cover")); });
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->FieldKey, "cover");
  // The replaced row is gone, and its file too, since no other row named it.
  EXPECT_FALSE(repo_.GetByID(a->ID));
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{b->StoragePath, "second"}}));
  auto inField = repo_.GetByResourceAndField("r1", "cover");
  ASSERT_TRUE(inField);
  EXPECT_EQ(inField->ID, b->ID);

  // The same key on another resource, and a loose file, are other slots.
  StringReader third("third"), loose("loose");
  ASSERT_TRUE(upload("r2", "c.png", third, "cover"));
  ASSERT_TRUE(upload("r1", "d.txt", loose));
  // Three rows remain: "cover" on r1, "cover" on r2, and the loose file on r1.
  EXPECT_EQ(rows(), 3);
}

// A peer names its own users as uploaders; one unknown here is recorded as the owner of
// the resource, one known here stays.
TEST_F(AttachmentServiceTest, ReceivedUploaderUnknownHereBecomesTheOwner) {
  const std::string data = "from a peer";
  Attachment strange = received("r1", sha256(data));
  strange.UploadedBy = "a-user-of-the-peer";
  StringReader body(data);
  // The record is updated in place: CreateReceived rewrote the unknown uploader to r1's owner.
  ASSERT_TRUE(service_.PutFull(kCtx, strange, &body));
  EXPECT_EQ(strange.UploadedBy, "owner");
  Attachment known = received("r2", sha256(data));
  known.UploadedBy = "other";
  // A null body is enough because the bytes are already stored from the first call.
  ASSERT_TRUE(service_.PutFull(kCtx, known, nullptr));
  EXPECT_EQ(known.UploadedBy, "other");
  EXPECT_EQ(repo_.GetByID(strange.ID)->UploadedBy, "owner");
}

TEST_F(AttachmentServiceTest, SharedFilesGoWithTheirLastRow) {
  const std::string data = "the same bytes";
  Attachment one = received("r1", sha256(data));
  StringReader body(data);
  ASSERT_TRUE(service_.PutFull(kCtx, one, &body));
  // Received files are keyed by the hex of their hash.
  EXPECT_EQ(one.StoragePath, HexEncode(sha256(data)));
  EXPECT_EQ(one.SizeBytes, static_cast<int64_t>(data.size()));
  EXPECT_FALSE(one.ID.empty());

  // Known bytes are shared: nothing is read.
  Attachment two = received("r2", sha256(data), "doc");
  // A null body is accepted only because the hash is already known.
  ASSERT_TRUE(service_.PutFull(kCtx, two, nullptr));
  EXPECT_EQ(two.StoragePath, one.StoragePath);
  EXPECT_NE(two.ID, one.ID);
  EXPECT_EQ(*service_.HasContentHash(kCtx, sha256(data)), true);

  // Replacing the field of the second keeps the file the first still names.
  StringReader other("other");
  // Replacing "doc" removes the second row, but the first row still names that file, so it is
  // kept.
  auto replaced = upload("r2", "c.txt", other, "doc");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(stored().count(one.StoragePath), 1u);

  // Deleting the last row that names the shared file removes it; only the replacement's file is
  // left.
  ASSERT_TRUE(service_.Delete(kCtx, one.ID, auth::Caller{.userID = "owner"}));
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{replaced->StoragePath, "other"}}));
  EXPECT_EQ(*service_.HasContentHash(kCtx, sha256(data)), false);
  EXPECT_TRUE(Is(service_.OpenByContentHash(kCtx, sha256(data)).error(), ErrAttachmentNotFound));
  // One stamp for r1 comes from Delete. PutFull makes none.
  EXPECT_EQ(bumper_.bumps["r1"], 1);
}

TEST_F(AttachmentServiceTest, ReceivedFilesMustMatchTheirHash) {
  Attachment wrong = received("r1", sha256("expected"));
  StringReader body("other");
  auto r = service_.PutFull(kCtx, wrong, &body);
  ASSERT_FALSE(r);
  // "other" is 5 bytes; both hashes appear as hex in the message.
  EXPECT_EQ(r.error().message(), "attachments: PutFull: received 5 bytes hashing to " + HexEncode(sha256("other")) +
                                     ", expected " + HexEncode(sha256("expected")));

  Attachment missing = received("r1", sha256("x"));
  r = service_.PutFull(kCtx, missing, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "attachments: PutFull: no local copy of hash " + HexEncode(sha256("x")) + " and no body supplied");

  // Refused by the 32-byte length check before any key is built, so nothing reaches the store.
  Attachment noHash = received("r1", "../../x");
  StringReader evil("x");
  EXPECT_FALSE(service_.PutFull(kCtx, noHash, &evil));
  EXPECT_EQ(rows(), 0);
  // Also confirms that the file stored for the mismatched hash above was removed.
  EXPECT_TRUE(stored().empty());
}

TEST_F(AttachmentServiceTest, RemovedRowsReleaseTheirFilesAfterwards) {
  StringReader a("aaa"), b("bbb");
  auto one = upload("r1", "a", a);
  auto two = upload("r2", "b", b);
  ASSERT_TRUE(one && two);
  std::vector<std::string> keys;
  // "not-there" is skipped, not failed, and the keys keep the order of the rows deleted.
  ASSERT_TRUE(service_.RemoveRows(kCtx, {one->ID, "not-there", two->ID}, keys));
  EXPECT_EQ(keys, (std::vector<std::string>{one->StoragePath, two->StoragePath}));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(stored().size(), 2u);  // files wait for ReleaseFiles
  // Empty, repeated and never-stored keys are all tolerated: each stored file is deleted once, and
  // the missing one has no rows.
  service_.ReleaseFiles(kCtx, {"", keys[0], keys[0], keys[1], "never-stored"});
  EXPECT_TRUE(stored().empty());
}

TEST_F(AttachmentServiceTest, APurgedResourceReleasesItsFiles) {
  // What a purge does: the rows go with the resource, then the files nothing names.
  const std::string shared = "shared bytes";
  StringReader own("only r1");
  auto mine = upload("r1", "mine", own);
  Attachment s1 = received("r1", sha256(shared)), s2 = received("r2", sha256(shared));
  StringReader sb(shared);
  // s1 stores the shared bytes; s2 on r2 reuses them without a body.
  ASSERT_TRUE(mine && service_.PutFull(kCtx, s1, &sb) && service_.PutFull(kCtx, s2, nullptr));
  auto list = service_.ListByResource(kCtx, "r1");
  ASSERT_TRUE(list);
  std::vector<std::string> keys;
  for (const auto& a : *list) keys.push_back(a.StoragePath);
  ASSERT_EQ(keys.size(), 2u);

  must(db_->Exec("DELETE FROM resources WHERE id = 'r1'"));
  service_.ReleaseFiles(kCtx, keys);
  // The shared file survives because s2 on r2 still names it; only r1's own file goes.
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{s2.StoragePath, shared}}));
}

}  // namespace
}  // namespace tw::attachments

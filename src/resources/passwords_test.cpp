// Password fields and vault envelopes: the envelope check, and the resource service's
// password operations over a real, migrated database file.
#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "resources/envelope.hpp"
#include "resources/service.hpp"
#include "tags/service.hpp"
#include "templates/service.hpp"
#include "testing/database.hpp"
#include "testing/resource_stack.hpp"
#include "testing/temp_dir.hpp"

namespace tw::resources {
namespace {

// Shared background context for the vault count and listing calls, which are the only ones here
// that take a context.
const Context kCtx = Context::Background();

// A well-formed envelope; `n` makes its ciphertext distinct.
std::string envelope(const std::string& vault, int n, int v = 2) {
  // Member order is fixed because tests compare stored type_data strings byte for byte; e.g.
  // envelope("v", 1) gives {"v":2,"vaultId":"v","iv":"aXY=","ct":<base64 of "sealed-1">}.
  return R"({"v":)" + std::to_string(v) + R"(,"vaultId":")" + vault + R"(","iv":"aXY=","ct":")" +
         Base64Encode("sealed-" + std::to_string(n)) + "\"}";
}

// The table's order shows the order of the checks: {"v":4} with all fields empty reports the
// version, not the empty field, and "null" reports missing members rather than a plain value.
TEST(PasswordEnvelope, RefusesByTheFirstBrokenRule) {
  // 8192 bytes of ciphertext sits exactly on the limit and passes; one more byte is refused, and
  // the message carries the size.
  const std::string ct8192(8192, 'A'), ct8193(8193, 'A');
  struct Case {
    std::string raw, message;  // "" when accepted
  };
  // Accepted rows show that unknown extra members are allowed and that a version 3 timestamp may
  // carry fractional seconds and either Z or a numeric offset.
  const Case cases[] = {
      {R"({"v":1,"vaultId":"a","iv":"aXY=","ct":"Y3Q="})", ""},
      {R"({"v":2,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","extra":[1.50]})", ""},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","at":"2025-01-31T08:15:02.25Z"})", ""},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","at":"2025-01-31T08:15:02+08:00"})", ""},
      {R"({"v":1,"vaultId":"a","iv":"aXY=","ct":")" + ct8192 + "\"}", ""},
      {R"("hunter2")", "must be an encrypted password envelope, not a plain value"},
      {R"([1])", "must be an encrypted password envelope, not a plain value"},
      {R"(12)", "must be an encrypted password envelope, not a plain value"},
      {R"({"v":"1","vaultId":"a","iv":"aXY=","ct":"Y3Q="})",
       "must be an encrypted password envelope, not a plain value"},
      {R"({"v":1.5,"vaultId":"a","iv":"aXY=","ct":"Y3Q="})",
       "must be an encrypted password envelope, not a plain value"},
      {R"({"v":18446744073709551615,"vaultId":"a","iv":"aXY=","ct":"Y3Q="})",
       "must be an encrypted password envelope, not a plain value"},
      {R"({"v":1,"vaultId":7,"iv":"aXY=","ct":"Y3Q="})", "must be an encrypted password envelope, not a plain value"},
      {"null", "encrypted password envelope is missing one of v/vaultId/iv/ct"},
      {R"({"v":1,"vaultId":"a","iv":"aXY="})", "encrypted password envelope is missing one of v/vaultId/iv/ct"},
      {R"({"v":4,"vaultId":"","iv":"","ct":""})", "encrypted password envelope version 4 is not supported"},
      {R"({"v":0,"vaultId":"a","iv":"aXY=","ct":"Y3Q="})", "encrypted password envelope version 0 is not supported"},
      {R"({"v":1,"vaultId":"","iv":"aXY=","ct":"Y3Q="})", "encrypted password envelope has an empty field"},
      {R"({"v":1,"vaultId":"a","iv":"aXY=","ct":")" + ct8193 + "\"}",
       "encrypted password is too large (8193 bytes, limit 8192)"},
      {R"({"v":1,"vaultId":"a","iv":"a!","ct":"Y3Q="})", "encrypted password envelope's iv is not base64"},
      {R"({"v":1,"vaultId":"a","iv":"aXY=","ct":"Y3Q"})", "encrypted password envelope's ciphertext is not base64"},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q="})",
       "encrypted password envelope version 3 is missing its timestamp"},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","at":"2025-01-31"})",
       "encrypted password envelope's timestamp is not RFC3339"},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","at":"2025-01-31T08:15:02"})",
       "encrypted password envelope's timestamp is not RFC3339"},
      {R"({"v":3,"vaultId":"a","iv":"aXY=","ct":"Y3Q=","at":"2025-01-31 08:15:02Z"})",
       "encrypted password envelope's timestamp is not RFC3339"},
  };
  for (const auto& c : cases) {
    // Truncated to 120 characters so the 8 KB ciphertext cases don't flood the failure output.
    SCOPED_TRACE(c.raw.substr(0, 120));
    auto r = validatePasswordEnvelope(c.raw);
    if (c.message.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is read
      // only on a failed result.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // ASSERT stops the test before error() could be read on a result that unexpectedly
      // succeeded.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // Recognition in stored data asks only for the four members.
  EXPECT_EQ(envelopeVersion(R"({"v":9,"vaultId":"","iv":"","ct":""})"), 9);
  // Recognition is looser than validation: version 9 with empty fields is still reported as 9, but
  // a missing ct or a non-object gives nullopt.
  EXPECT_EQ(envelopeVersion(R"({"v":1,"vaultId":"a","iv":"x"})"), std::nullopt);
  EXPECT_EQ(envelopeVersion(R"("text")"), std::nullopt);
}

// Gives each test a migrated database in a temporary directory, two users, a resource stack and a
// "Login" template with optional "pw", required "pin" and a text "note".
class PasswordServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dir_ is declared before db_ and stack_, so it is built first and destroyed last; the
    // database file outlives the database and the stack that refers to it.
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    // RETURNING id supplies each new user's id, which becomes the userID of owner_ or other_.
    for (const char* name : {"owner", "other"}) {
      auto user = db_->QueryRow(
          "INSERT INTO users (username, password_hash, display_name) VALUES (?1, 'x', ?1) RETURNING id", name);
      ASSERT_TRUE(user) << user.error().message();
      (std::string(name) == "owner" ? owner_ : other_) = auth::Caller{.userID = user->String(0)};
    }
    // "dev" is the key the local stamps use, seen later as {"dev":2}.
    stack_ = std::make_unique<testing::ResourceStack>(*db_, "dev");
    repo_ = &stack_->repo;
    service_ = &stack_->service;
    auto tpl = stack_->templateService.Create(templates::Template{
        .Name = "Login",
        .Fields = {templates::Field{.Key = "pw", .Label = "Password", .Type = "password"},
                   templates::Field{.Key = "pin", .Label = "PIN", .Type = "password", .Required = true},
                   templates::Field{.Key = "note", .Label = "Note", .Type = "text"}}});
    ASSERT_TRUE(tpl) << tpl.error().message();
    templateID_ = tpl->ID;
  }

  // Returns "" on failure, so later calls fail on an unknown id instead of crashing.
  std::string create(const std::string& typeData, const std::string& visibility = "private") {
    auto r = service_->Create(
        owner_.userID,
        CreateInput{.Title = "login", .TemplateID = templateID_, .Visibility = visibility, .TypeData = typeData});
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->ID : "";
  }
  // Always acts as the owner; tests needing another caller call the service directly.
  Result<Resource> set(const std::string& id, const std::string& key, const std::string& value, bool rekey = false) {
    return service_->SetPassword(id, owner_, SetPasswordInput{.FieldKey = key, .Value = value, .Rekey = rekey});
  }
  // Collects only the envelopes, in the service's order, which the tests show is newest first.
  std::vector<std::string> historyOf(const std::string& id, const std::string& key) {
    std::vector<std::string> out;
    auto h = service_->PasswordHistory(id, owner_, key);
    EXPECT_TRUE(h) << h.error().message();
    for (const auto& e : h.value_or(std::vector<PasswordHistoryEntry>{})) out.push_back(e.Envelope);
    return out;
  }
  // Reads the column directly, bypassing the service, to see exactly what is stored; "" if the row
  // is gone.
  std::string typeDataOf(const std::string& id) {
    auto row = db_->QueryRow("SELECT type_data FROM resources WHERE id = ?1", id);
    return row ? row->String(0) : "";
  }

  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<testing::ResourceStack> stack_;
  // repo_ and service_ point into stack_ and don't own anything.
  Repo* repo_ = nullptr;
  Service* service_ = nullptr;
  auth::Caller owner_, other_;
  // This id has no users row; the admin flag alone gates the vault operations.
  const auth::Caller admin_{.userID = "someone", .admin = true};
  std::string templateID_;
};

TEST_F(PasswordServiceTest, SettingKeepsTheTenLatestReplacedValues) {
  std::string id = create(R"({"pin":)" + envelope("v", 0) + "}");
  auto first = set(id, "pw", envelope("v", 1));
  ASSERT_TRUE(first) << first.error().message();
  // The new field is added after the existing "pin", whose text stays as it was.
  EXPECT_EQ(first->TypeData, R"({"pin":)" + envelope("v", 0) + R"(,"pw":)" + envelope("v", 1) + "}");
  EXPECT_EQ(first->VersionVector.JSON(), R"({"dev":2})");  // stamped like any local change

  // The same bytes again (even spaced differently) replace nothing.
  ASSERT_TRUE(set(id, "pw", " " + envelope("v", 1)));
  // The first set filled an absent field and the second matched it, so neither pushed a replaced
  // value.
  EXPECT_TRUE(historyOf(id, "pw").empty());
  // Eleven more sets replace envelopes 1 to 11; the history keeps the ten latest, 11 down to 2, so
  // envelope 1 is dropped.
  for (int n = 2; n <= 12; ++n) ASSERT_TRUE(set(id, "pw", envelope("v", n)));
  std::vector<std::string> want;
  for (int n = 11; n >= 2; --n) want.push_back(envelope("v", n));
  EXPECT_EQ(historyOf(id, "pw"), want);

  // A re-seal under another key is the same password: no history.
  ASSERT_TRUE(set(id, "pw", envelope("w", 13), /*rekey=*/true));
  EXPECT_EQ(historyOf(id, "pw"), want);
  EXPECT_TRUE(historyOf(id, "pin").empty());
  // The repo's list spans all fields and starts with the oldest, envelope 2, the reverse of
  // PasswordHistory.
  auto all = repo_->AllPasswordHistory(id);
  ASSERT_TRUE(all && all->size() == 10u);
  EXPECT_EQ(all->front().Envelope, envelope("v", 2));
}

TEST_F(PasswordServiceTest, SettingRefusesWhatIsNoPasswordOrNoEnvelope) {
  std::string id = create(R"({"pin":)" + envelope("v", 0) + "}");
  struct Case {
    const char* name;
    std::string key, value;
    const auth::Caller* who;
    std::string message;
  };
  // "PW" against the "pw" field shows keys are matched case-sensitively; a text field counts as no
  // password field.
  const Case cases[] = {
      {"a text field", "note", envelope("v", 1), &owner_,
       R"(invalid input: no password field "note" on this template)"},
      {"no such field", "PW", envelope("v", 1), &owner_, R"(invalid input: no password field "PW" on this template)"},
      {"a plain value", "pw", R"("hunter2")", &owner_,
       R"(invalid input: field "pw": must be an encrypted password envelope, not a plain value)"},
      {"null", "pw", "null", &owner_,
       R"(invalid input: field "pw": encrypted password envelope is missing one of v/vaultId/iv/ct)"},
      {"somebody else's", "pw", envelope("v", 1), &other_, "forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service_->SetPassword(id, *c.who, SetPasswordInput{.FieldKey = c.key, .Value = c.value});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  ASSERT_TRUE(service_->Delete(id, owner_));
  // Once the resource is trashed, setting reports ErrNotFound.
  EXPECT_TRUE(Is(set(id, "pw", envelope("v", 1)).error(), ErrNotFound));
}

// The replaced value enters the history before the row is written: when writing the row
// fails, the old value is still both current and in the history, and nothing is lost.
TEST_F(PasswordServiceTest, AFailedRowWriteAfterTheHistoryPushLosesNothing) {
  std::string id = create(R"({"pin":)" + envelope("v", 0) + R"(,"pw":)" + envelope("v", 1) + "}");
  std::string before = typeDataOf(id);
  // The trigger aborts every UPDATE of type_data, so the history insert succeeds but the row write
  // fails.
  ASSERT_TRUE(
      db_->ExecScript("CREATE TRIGGER fail_writes BEFORE UPDATE OF type_data ON resources "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  auto r = set(id, "pw", envelope("v", 2));
  ASSERT_FALSE(r);
  // A storage failure, not a refusal of the input.
  EXPECT_FALSE(Is(r.error(), ErrInvalidInput));
  EXPECT_EQ(typeDataOf(id), before);
  EXPECT_EQ(historyOf(id, "pw"), std::vector<std::string>{envelope("v", 1)});

  ASSERT_TRUE(db_->ExecScript("DROP TRIGGER fail_writes"));
  ASSERT_TRUE(set(id, "pw", envelope("v", 2)));
  // The retry pushes envelope 1 a second time: history entries are not deduplicated.
  EXPECT_EQ(historyOf(id, "pw"), (std::vector<std::string>{envelope("v", 1), envelope("v", 1)}));
}

TEST_F(PasswordServiceTest, ClearingAndTheHistoryRules) {
  // Shared, so other_ may read the history below but still may not change anything.
  std::string id = create(R"({"pin":)" + envelope("v", 0) + R"(,"pw":)" + envelope("v", 1) + "}", "shared");
  ASSERT_TRUE(set(id, "pw", envelope("v", 2)));
  // Both sets push a replaced value: pw's envelope 1 and pin's envelope 0.
  ASSERT_TRUE(set(id, "pin", envelope("v", 3)));

  struct Case {
    const char* name;
    std::string key;
    std::string message;
  };
  const Case refused[] = {
      {"no key", "", "invalid input: no field named"},
      {"required", "pin", "invalid input: field \"PIN\" is required by this template — delete the document instead"},
      {"nothing there", "note", R"(invalid input: field "note" holds nothing)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = service_->ClearPassword(id, owner_, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Even on a shared resource only the owner clears a field.
  EXPECT_EQ(service_->ClearPassword(id, other_, "pw").error().message(), "forbidden");

  // A shared resource's history is readable by others, but only its owner forgets it.
  EXPECT_EQ(service_->PasswordHistory(id, other_, "pw")->size(), 1u);
  EXPECT_TRUE(Is(service_->ForgetPasswordHistory(id, other_, "pw").error(), ErrForbidden));
  EXPECT_EQ(service_->PasswordHistory(id, owner_, "").error().message(), "invalid input: no field named");

  auto cleared = service_->ClearPassword(id, owner_, "pw");
  ASSERT_TRUE(cleared) << cleared.error().message();
  // The field's member is removed from type_data, not set to null.
  EXPECT_EQ(cleared->TypeData, R"({"pin":)" + envelope("v", 3) + "}");
  EXPECT_EQ(typeDataOf(id), cleared->TypeData);
  EXPECT_TRUE(historyOf(id, "pw").empty());
  EXPECT_EQ(historyOf(id, "pin").size(), 1u);  // only the cleared field's history goes
  ASSERT_TRUE(service_->ForgetPasswordHistory(id, owner_, "pin"));
  EXPECT_TRUE(historyOf(id, "pin").empty());

  std::string priv = create(R"({"pin":)" + envelope("v", 0) + "}");
  // A private resource's history answers not found to others, so its existence isn't revealed.
  EXPECT_TRUE(Is(service_->PasswordHistory(priv, other_, "pin").error(), ErrNotFound));  // not "forbidden"
}

TEST_F(PasswordServiceTest, VaultEnvelopesReachTrashAndHistoryAndRekeyIsAllOrNothing) {
  std::string live = create(R"({"pin":)" + envelope("V", 0) + "}");
  std::string gone = create(R"({"pin":)" + envelope("V", 1) + R"(,"pw":)" + envelope("W", 2) + "}");
  ASSERT_TRUE(set(live, "pin", envelope("V", 3)));  // envelope V0 enters the history
  // "pw" was absent on live, so this set pushes nothing; the next one pushes W4.
  ASSERT_TRUE(set(live, "pw", envelope("W", 4)));
  ASSERT_TRUE(set(live, "pw", envelope("W", 5)));  // W4 enters the history
  ASSERT_TRUE(service_->Delete(gone, owner_));

  // V and W both give 2, matching one current field in each of live and gone; the V0 and W4
  // history entries don't raise the count.
  EXPECT_EQ(*service_->CountPasswordFieldsInVault(kCtx, "V"), 2);  // the trashed one counts
  EXPECT_EQ(*service_->CountPasswordFieldsInVault(kCtx, "W"), 2);
  ASSERT_TRUE(service_->Delete(live, owner_));
  // Trashing live as well leaves the count unchanged.
  EXPECT_EQ(*service_->CountPasswordFieldsInVault(kCtx, "V"), 2);
  // Restored so that live counts as a live resource in the refusal cases below.
  ASSERT_TRUE(service_->Restore(live, owner_));

  EXPECT_TRUE(Is(service_->VaultEnvelopes(kCtx, "V", owner_).error(), ErrForbidden));
  auto listed = service_->VaultEnvelopes(kCtx, "V", admin_);
  ASSERT_TRUE(listed) << listed.error().message();
  // Only gone's "pin" is listed: its "pw" is in vault W and live is not trashed; likewise only V0
  // appears in the history.
  ASSERT_EQ(listed->Trashed.size(), 1u);
  EXPECT_EQ(listed->Trashed[0].ResourceID, gone);
  EXPECT_EQ(listed->Trashed[0].FieldKey, "pin");
  EXPECT_EQ(listed->Trashed[0].Envelope, envelope("V", 1));
  ASSERT_EQ(listed->History.size(), 1u);
  const std::string historyID = listed->History[0].ID;
  EXPECT_EQ(listed->History[0].Envelope, envelope("V", 0));

  // Kept to show after the rekey that the sync stamps were not changed.
  auto trashedRow = repo_->GetTrashed(gone);
  ASSERT_TRUE(trashedRow);
  const std::string goneBefore = typeDataOf(gone);
  TrashedPassword goodTrashed{.ResourceID = gone, .FieldKey = "pin", .Envelope = envelope("V", 10)};
  HistoryRekey goodHistory{.ID = historyID, .Envelope = envelope("V", 11)};
  struct Case {
    const char* name;
    VaultRekey in;
    std::string message;
  };
  // Several cases pair a valid entry with an invalid one; the checks after each case prove the
  // valid part wasn't written either.
  const Case refused[] = {
      {"a new envelope of another vault",
       {{goodTrashed}, {HistoryRekey{historyID, envelope("W", 12)}}},
       "invalid input: earlier password " + historyID + ": re-encrypted under a different vault"},
      {"a stored value of another vault",
       {{goodTrashed, TrashedPassword{.ResourceID = gone, .FieldKey = "pw", .Envelope = envelope("V", 13)}}, {}},
       "invalid input: field \"pw\" of " + gone + " is not in this vault"},
      {"nothing stored",
       {{TrashedPassword{.ResourceID = gone, .FieldKey = "note", .Envelope = envelope("V", 13)}}, {}},
       "invalid input: field \"note\" of " + gone + " is not in this vault"},
      {"not an envelope",
       {{TrashedPassword{.ResourceID = gone, .FieldKey = "pin", .Envelope = R"("plain")"}}, {}},
       "invalid input: field \"pin\" of " + gone + ": must be an encrypted password envelope, not a plain value"},
      {"a live resource",
       {{TrashedPassword{.ResourceID = live, .FieldKey = "pin", .Envelope = envelope("V", 13)}}, {}},
       "resource not found"},
      {"an unknown history row",
       {{goodTrashed}, {HistoryRekey{"nope", envelope("V", 13)}}},
       "invalid input: no earlier password nope"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = service_->RekeyVault("V", admin_, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(typeDataOf(gone), goneBefore);
    EXPECT_EQ(repo_->GetPasswordHistoryEntry(historyID)->Envelope, envelope("V", 0));
  }
  // The owner is refused even with an empty rekey, before anything is checked.
  EXPECT_TRUE(Is(service_->RekeyVault("V", owner_, VaultRekey{}).error(), ErrForbidden));

  ASSERT_TRUE(service_->RekeyVault("V", admin_, VaultRekey{{goodTrashed}, {goodHistory}}));
  // Only the rekeyed member changes; "pw" of vault W stays as it was.
  EXPECT_EQ(typeDataOf(gone), R"({"pin":)" + envelope("V", 10) + R"(,"pw":)" + envelope("W", 2) + "}");
  EXPECT_EQ(repo_->GetPasswordHistoryEntry(historyID)->Envelope, envelope("V", 11));
  auto after = repo_->GetTrashed(gone);
  ASSERT_TRUE(after);
  // A rekey rewrites stored values without creating a new sync version.
  EXPECT_EQ(after->VersionVector.JSON(), trashedRow->VersionVector.JSON());  // not restamped
  EXPECT_EQ(after->ContentHash.Stored(), trashedRow->ContentHash.Stored());
}

}  // namespace
}  // namespace tw::resources

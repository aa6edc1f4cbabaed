// The account rules of the users service over a real, migrated database file.
#include "users/service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "testing/database.hpp"

namespace tw::users {
namespace {

class UsersServiceTest : public ::testing::Test {
 protected:
  // Each test gets a freshly migrated database file in its own temporary directory, so no accounts
  // carry over.
  void SetUp() override {
    db_ = testing::MigratedDatabase(dir_);
    ASSERT_TRUE(db_);
    repo_ = std::make_unique<Repo>(*db_);
    service_ = std::make_unique<Service>(*repo_, kCheapCost);
  }

  // An account straight through the service; the test fails when it is refused.
  User account(const std::string& name, const std::string& role) {
    auto u = service_->CreateUser(name, "password-" + name, name, role);
    EXPECT_TRUE(u) << u.error().message();
    // An empty User on failure lets the test continue after the recorded failure.
    return u ? *u : User{};
  }

  static constexpr int kCheapCost = 4;  // the lowest bcrypt accepts; the rules do not depend on it
  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Repo> repo_;
  std::unique_ptr<Service> service_;
};

TEST_F(UsersServiceTest, RegistrationClosesWithTheFirstAccount) {
  EXPECT_TRUE(service_->RegistrationOpen());
  auto first = service_->CreateFirstUser("alice", "password-alice", "Alice");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Role, "admin");

  // Once alice exists the count is above zero, so the open check now refuses.
  auto open = service_->RegistrationOpen();
  ASSERT_FALSE(open);
  EXPECT_TRUE(Is(open.error(), ErrRegistrationClosed));
  // A second registration that raced past the check is refused by the insert itself.
  auto second = service_->CreateFirstUser("bob", "password-bob", "Bob");
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrRegistrationClosed));
}

TEST_F(UsersServiceTest, AdministratorsCannotRemoveThemselves) {
  const User admin = account("alice", "admin");
  const User other = account("bob", "admin");
  const auth::Caller caller{.userID = admin.ID, .admin = true};

  struct Case {
    const char* name;
    std::function<Result<>()> op;
    const Sentinel* refusal;  // nullptr: allowed
  };
  // Cases run in order over shared state: bob is demoted and then deleted, so the last case finds
  // him gone and gets ErrUserNotFound.
  const Case cases[] = {
      {"demote self", [&] { return service_->UpdateRole(caller, admin.ID, "user"); }, &ErrDemoteSelf},
      {"unknown role for self", [&] { return service_->UpdateRole(caller, admin.ID, "owner"); }, &ErrInvalidRole},
      {"unknown role for another", [&] { return service_->UpdateRole(caller, other.ID, "Admin"); }, &ErrInvalidRole},
      {"delete self", [&] { return service_->Delete(caller, admin.ID); }, &ErrDeleteSelf},
      {"promote self", [&] { return service_->UpdateRole(caller, admin.ID, "admin"); }, nullptr},
      {"demote another administrator", [&] { return service_->UpdateRole(caller, other.ID, "user"); }, nullptr},
      {"delete another administrator", [&] { return service_->Delete(caller, other.ID); }, nullptr},
      {"delete someone gone", [&] { return service_->Delete(caller, other.ID); }, &ErrUserNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<> got = c.op();
    if (c.refusal == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is read only
      // on a failed result.
      EXPECT_TRUE(got) << got.error().message();
    } else {
      // ASSERT stops the test on an unexpected success, so error() is never read from a successful
      // result.
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), *c.refusal)) << got.error().message();
    }
  }

  // After the refused attempts, the caller is still an administrator and, with bob deleted, the
  // only account left.
  auto self = service_->Account(caller);
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(self->Role, "admin");
  auto left = service_->List();
  ASSERT_TRUE(left) << left.error().message();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().ID, admin.ID);
}

}  // namespace
}  // namespace tw::users

// Who asks a service for something: the signed-in user and whether they administer this
// node. Handlers build it once per request (auth::CallerOf); services take it instead of a
// loose (user id, flag) pair so that an argument can never be passed in the wrong place.
#pragma once

#include <string>

namespace tw::auth {

struct Caller {
  std::string userID;
  bool admin = false;

  // An administrator, or the user who owns the thing.
  bool OwnsOrAdministers(const std::string& ownerID) const { return admin || ownerID == userID; }
};

}  // namespace tw::auth

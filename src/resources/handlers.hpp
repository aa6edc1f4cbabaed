// HTTP handlers of the resource catalogue, and the routes they serve.
//
// Thread-safety: holds nothing but the service and the space resolver; safe for concurrent
// use when they are.
#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/router.hpp"
#include "resources/service.hpp"

namespace tw::resources {

inline const Sentinel ErrNoSuchSpace{"no such space"};

// The id of an existing space for a requested one ("" means the default space).
// ErrNoSuchSpace when there is none; any other error is a failure to look.
using SpaceResolver = std::function<Result<std::string>(const http::Request& r, const std::string& spaceID)>;

// Maps the module's errors to statuses and messages; logs and answers 500 otherwise.
void writeServiceError(http::ResponseWriter& w, const Error& err);

// A decimal query parameter such as "limit"; absent, unparsable or negative gives 0.
int64_t QueryCount(const http::Request& r, std::string_view name);

class Handlers {
 public:
  Handlers(Service& service, SpaceResolver resolveSpace) : service_(service), resolveSpace_(std::move(resolveSpace)) {}

  // Registers the catalogue's routes on `in`, a group of signed-in requests; `admin` is the
  // guard of routes for administrators only. The handlers outlive the router.
  void RegisterRoutes(http::Router::Group& in, const http::Middleware& admin);

  void List(http::ResponseWriter& w, http::Request& r);
  void Create(http::ResponseWriter& w, http::Request& r);
  void Get(http::ResponseWriter& w, http::Request& r);
  void Update(http::ResponseWriter& w, http::Request& r);
  void Delete(http::ResponseWriter& w, http::Request& r);

  void Search(http::ResponseWriter& w, http::Request& r);
  void RevealSecret(http::ResponseWriter& w, http::Request& r);

  void ListTrash(http::ResponseWriter& w, http::Request& r);
  void RestoreFromTrash(http::ResponseWriter& w, http::Request& r);
  void PurgeFromTrash(http::ResponseWriter& w, http::Request& r);
  void EmptyTrash(http::ResponseWriter& w, http::Request& r);

  void AddFavorite(http::ResponseWriter& w, http::Request& r);
  void RemoveFavorite(http::ResponseWriter& w, http::Request& r);
  void Favorites(http::ResponseWriter& w, http::Request& r);
  void Recent(http::ResponseWriter& w, http::Request& r);
  void EarlierVersions(http::ResponseWriter& w, http::Request& r);
  void RestoreEarlierVersion(http::ResponseWriter& w, http::Request& r);

  void SetPassword(http::ResponseWriter& w, http::Request& r);
  void ClearPassword(http::ResponseWriter& w, http::Request& r);
  void PasswordHistory(http::ResponseWriter& w, http::Request& r);
  void ForgetPasswordHistory(http::ResponseWriter& w, http::Request& r);
  void VaultEnvelopes(http::ResponseWriter& w, http::Request& r);
  void RekeyVault(http::ResponseWriter& w, http::Request& r);

 private:
  // Answers the resource masked with its template.
  void writeMasked(http::ResponseWriter& w, int status, Resource res, std::optional<bool> favorite = std::nullopt);

  // Answers 200 with the list masked with each resource's template.
  void writeMaskedList(http::ResponseWriter& w, std::vector<Resource> list);
  void setFavorite(http::ResponseWriter& w, http::Request& r, bool on);
  void registerPasswordRoutes(http::Router::Group& in, const http::Middleware& admin);

  Service& service_;
  SpaceResolver resolveSpace_;
};

}  // namespace tw::resources

// The rules over file-format icons: extensions normalised and required, one mapping per
// extension.
//
// Thread-safety: safe for concurrent use (the repository's database serialises writes).
#pragma once

#include <string>
#include <vector>

#include "fileicons/repo.hpp"

namespace tw::fileicons {

struct Input {
  std::string Extension{};   // trimmed, one leading "." dropped, lowered
  std::string FormatName{};  // trimmed
  std::string Description{};
  std::string IconResourceID{};
};

class Service {
 public:
  explicit Service(Repo& repo) : repo_(repo) {}

  Result<std::vector<FileFormatIcon>> List();
  // ErrExtensionRequired, ErrFormatNameRequired, ErrIconRequired, ErrExtensionTaken; an
  // icon resource id naming no resource fails with the database's error.
  Result<FileFormatIcon> Create(const Input& in);
  // Rewrites the row and answers it as stored. The errors of Create, and ErrNotFound.
  Result<FileFormatIcon> Update(const std::string& id, const Input& in);
  Result<> Delete(const std::string& id);

 private:
  Repo& repo_;
};

}  // namespace tw::fileicons

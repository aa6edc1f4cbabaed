// `node backup create [file]` and `node backup restore <file>`: writing a passphrase-sealed
// backup of this machine's data to a file, and putting one back in place of the data
// directory while no node runs on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/archive.hpp"
#include "config/config.hpp"

namespace tw::node {

// What a backup of this node is made from: the configuration as read at start (the
// uploads folder only for the local store) and the open database.
backup::Source BackupSource(const config::Config& cfg, db::Database& database);

// Runs the command when the first of `args` (the arguments after the program name) is
// "backup" and returns its exit status: 0 done, 1 failed or declined, 2 wrong invocation.
// nullopt when the arguments are not for it.
std::optional<int> runBackupCommand(const std::vector<std::string>& args);

}  // namespace tw::node

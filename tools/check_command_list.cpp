// Build-time check: the dispatcher handles exactly the commands that the permission data lists.
// Writes the stamp file when they agree; otherwise names each command found on one side only.
//
//   check_command_list <app_commands.json, for messages> <stamp file>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string_view>

#include "permission_data.hpp"
#include "shell/dispatcher.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: check_command_list <app_commands.json> <stamp>\n";
    return 2;
  }
  const std::string_view data_file = argv[1];
  const auto& listed = context::permission_data::kOwnCommands;
  const auto dispatched = shell::own_command_names();
  bool agree = true;
  for (auto name : listed) {
    if (std::ranges::count(dispatched, name) != 1) {
      std::cerr << data_file << ": `" << name
                << "`: the dispatcher (src/shell/dispatcher.cpp) has no single entry for it\n";
      agree = false;
    }
  }
  for (auto name : dispatched) {
    if (std::ranges::find(listed, name) == listed.end()) {
      std::cerr << data_file << ": `" << name
                << "`: the dispatcher handles it, but the permission data does not list it\n";
      agree = false;
    }
  }
  if (!agree) return 1;
  std::ofstream stamp(argv[2], std::ios::trunc);
  stamp << "the dispatcher's commands and the permission data agree\n";
  return stamp ? 0 : 1;
}

// A child process that has been described but not yet started: the program, its arguments and
// the changes to the environment it inherits from the launcher. Programs are always started
// with an argument vector, never through a shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo {

struct ChildCommand {
  // A name without "/" is looked up in the child's PATH when the child starts.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Changes to the inherited environment: a value sets the variable, nothing removes it.
  std::map<std::string, std::optional<std::string>> env_changes;
  // An open file the child reads as its standard input; -1 for the null device.
  int input_fd = -1;
};

// The launcher's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// The environment the child starts with: `inherited` with the command's changes applied.
std::vector<std::string> child_environment(const ChildCommand& command,
                                           const std::vector<std::string>& inherited);

// The file that would be started for `program` with the child's environment: the program
// itself when it holds a "/", otherwise the first executable regular file of that name in the
// directories of PATH. Nothing when there is none.
std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& child_env);

}  // namespace kelo

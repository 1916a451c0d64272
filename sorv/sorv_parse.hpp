// The suite's command-line model: declared positional arguments, options
// (a dash and one character, with a value) and flags (two dashes and a name).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sorv {

class command_line_parse {
 public:
  std::vector<std::string> loaded_args;
  std::vector<std::string> required_args;
  std::vector<std::string> optional_args;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> option_help;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> flag_help;
  std::vector<std::string> errors;

  void add_arg(bool required, const std::string& name);
  void add_opt(const std::string& name, const std::string& default_value,
               const std::string& description);
  void add_flag(const std::string& name, const std::string& description);
  void load_arg(const std::string& value);
  void load_command_line(int argc, char** argv);
  // Returns when the command line is sound; otherwise writes the report
  // with the usage to standard error and ends the process with status 1.
  void check(const std::string& usage);
};

}  // namespace sorv

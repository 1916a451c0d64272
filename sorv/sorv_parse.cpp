/*
 * Sorts the words of a command line into arguments, options and flags, then accepts them or prints
 * a report. Declarations come first, load_command_line() second and check() last, because loading
 * looks names up in the declared maps and check() judges what loading left behind. Loading does
 * not end the process; it gathers messages in errors so that check() can print them together.
 */
#include "sorv/sorv_parse.hpp"

#include <cstdlib>
#include <iostream>

namespace sorv {

void command_line_parse::add_arg(bool required, const std::string& name) {
  (required ? required_args : optional_args).push_back(name);
}

// The default sits in options from the start, so a caller reads the same entry whether or not the
// option was given.
void command_line_parse::add_opt(const std::string& name, const std::string& default_value,
                                 const std::string& description) {
  options[name] = default_value;
  option_help[name] = description;
}

void command_line_parse::add_flag(const std::string& name, const std::string& description) {
  flags[name] = false;
  flag_help[name] = description;
}

void command_line_parse::load_arg(const std::string& value) { loaded_args.push_back(value); }

// While pending is set, the last word was an option waiting for its value. In "-r chr1 unique", -r
// sets it, chr1 is stored and clears it, and unique becomes an argument.
void command_line_parse::load_command_line(int argc, char** argv) {
  bool pending = false;
  std::string option;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i];
    const bool dashed = !token.empty() && token[0] == '-';
    if (pending) {
      // A dashed word is not taken as a value; it replaces the waiting option.
      if (dashed) {
        errors.push_back("Consecutive flag error");
        option = token;
        continue;
      }
      auto found = options.find(option);
      if (found == options.end())
        errors.push_back("Invalid Option Error");
      else
        found->second = token;
      pending = false;
    } else if (dashed) {
      if (token.size() == 2) {
        pending = true;
        option = token;
      } else if (token.size() > 2 && token[1] == '-') {
        auto found = flags.find(token);
        if (found == flags.end())
          errors.push_back("Invalid Flag Error ");
        else
          found->second = true;
      } else {
        errors.push_back("Invalid Option");
      }
    } else {
      loaded_args.push_back(token);
    }
  }
}

void command_line_parse::check(const std::string& usage) {
  const std::size_t r = required_args.size();
  const std::size_t o = optional_args.size();
  const std::size_t n = loaded_args.size();
  std::ostream& err = std::cerr;
  // Two required arguments and no optional one accept a count of 2 only.
  if (n < r || n > r + o)
    err << "Invalid number of arguments\n";
  else if (errors.empty())
    return;
  for (const std::string& e : errors) err << e << '\n';
  err << '\n' << usage << '\n';
  if (r > 0) {
    err << "\nArguments:\n";
    for (std::size_t i = 0; i < r; ++i)
      err << "Arg " << i + 1 << ": " << required_args[i] << " (Required)\n";
  }
  for (std::size_t j = 0; j < o; ++j)
    err << "Arg " << r + j + 1 << ": " << optional_args[j] << " (optional)\n";
  if (!option_help.empty()) {
    err << "\nProgram Options:\n";
    int number = 1;
    // Maps iterate by key, so the list follows the names, not the order of declaration.
    for (const auto& [name, description] : option_help)
      err << "Option " << number++ << ": " << name << ' ' << description << '\n';
  }
  if (!flag_help.empty()) {
    err << "\nProgram Flags:\n";
    int number = 1;
    for (const auto& [name, description] : flag_help)
      err << "Flag " << number++ << ": " << name << ' ' << description << '\n';
  }
  err.flush();
  std::exit(1);
}

}  // namespace sorv

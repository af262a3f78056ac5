#pragma once
// Shell completion: the "completion" command with one subcommand per shell
// that prints a completion script, and the hidden request command the
// scripts run to obtain candidates.
//
// Request protocol: "<prog> __complete <words...> <word being completed>"
// (or "__completeNoDesc" for candidates without descriptions) writes one
// candidate per line ("name\tdescription" or "name"), then a line ":<n>"
// where n is a sum of CompDirective bits, and on the error stream
// "Completion ended with directive: <names>".
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"

namespace lark::cli {

inline constexpr std::string_view kCompleteCommand = "__complete";
inline constexpr std::string_view kCompleteNoDescCommand = "__completeNoDesc";

// What the shell should do besides offering the candidates.
enum CompDirective : unsigned {
  kCompDefault = 0,     // no candidates: fall back to file names
  kCompError = 1,       // the words could not be understood: offer nothing
  kCompNoSpace = 2,     // no blank after the inserted candidate
  kCompNoFileComp = 4,  // no file-name fallback
};

std::string directiveNames(unsigned directive);

struct Candidate {
  std::string value;
  std::string description;
};

// Candidates for completing the last of words (the others are complete)
// below root; returns the directive.
unsigned completeWords(Command& root, const std::vector<std::string>& words, std::vector<Candidate>& out);

// The "completion" command with its bash, zsh, fish and powershell subcommands.
std::unique_ptr<Command> newCompletionCommand(const std::string& rootName);
// The hidden request command (alias for the variant without descriptions).
std::unique_ptr<Command> newCompleteCommand();

// Scripts for a program called name.
std::string bashScript(std::string_view name, bool descriptions);
std::string zshScript(std::string_view name, bool descriptions);
std::string fishScript(std::string_view name, bool descriptions);
std::string powershellScript(std::string_view name, bool descriptions);

}  // namespace lark::cli

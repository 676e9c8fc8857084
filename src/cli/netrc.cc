// SPDX-License-Identifier: MIT
#include "cli/netrc.h"

#include <cstddef>

namespace brelvantis::cli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

struct token {
  std::string text;
  bool quoted = false;  // a quoted token is a value even when it reads like a keyword
};

// The netrc text cut into tokens, with the two ways of skipping to the end of something.
class tokenReader {
 public:
  explicit tokenReader(std::string_view text) : text_(text) {}

  std::optional<token> Next() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    token next;
    if (text_[pos_] != '"') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && !isBlank(text_[pos_])) ++pos_;
      next.text = std::string(text_.substr(start, pos_ - start));
      return next;
    }
    next.quoted = true;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      next.text += text_[pos_++];
    }
    if (pos_ < text_.size()) ++pos_;  // the closing quote; an unclosed value runs to the end
    return next;
  }

  // On to the start of the next line.
  void SkipLine() {
    const std::size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  // Past the rest of this line and the lines after it up to and including an empty one: the
  // body of a macro, which may hold anything, keywords too.
  void SkipMacro() {
    SkipLine();
    while (pos_ < text_.size()) {
      const std::size_t end = text_.find('\n', pos_);
      const std::string_view line =
          text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      SkipLine();
      if (line.empty() || line == "\r") return;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// What one entry has said so far.
struct entry {
  bool forMachine = false;  // its machine is the one sought; never for "default"
  std::optional<std::string> login;
  std::optional<std::string> password;
};

}  // namespace

std::optional<std::string> NetrcPassword(std::string_view text, std::string_view machine,
                                         std::string_view login) {
  tokenReader reader(text);
  std::optional<entry> current;  // none before the first "machine" or "default"
  // Only a whole entry can be judged: its login may come after its password.
  const auto matches = [&] { return current && current->forMachine && current->login == login; };
  while (std::optional<token> keyword = reader.Next()) {
    const std::string& word = keyword->text;
    if (!keyword->quoted && word.starts_with("#")) {
      reader.SkipLine();
    } else if (word == "machine" || word == "default") {
      if (matches()) return current->password;
      current = entry{};
      if (word == "machine") {
        std::optional<token> name = reader.Next();
        current->forMachine = name && equalIgnoringAsciiCase(name->text, machine);
      }
    } else if (word == "login" || word == "password" || word == "account") {
      std::optional<token> value = reader.Next();
      if (!value || !current) continue;
      if (word == "login") current->login = value->text;
      if (word == "password") current->password = value->text;
    } else if (word == "macdef") {
      reader.SkipMacro();
    }
    // A word it does not know is passed over, and so are values outside any entry.
  }
  if (matches()) return current->password;
  return std::nullopt;
}

}  // namespace brelvantis::cli

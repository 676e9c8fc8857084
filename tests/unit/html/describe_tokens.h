// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html/token.h"
#include "html/tokenizer.h"

namespace brelvantis::html::testing_support {

// One line per token, short enough to write expected sequences by hand:
// T:text  S:name key="value"...  SC:name ...  E:name ...  C:comment  D:doctype-name
inline std::string Describe(const Token& token) {
  std::string out;
  switch (token.type) {
    case TokenType::kText:
      out = "T:";
      break;
    case TokenType::kStartTag:
      out = "S:";
      break;
    case TokenType::kSelfClosingTag:
      out = "SC:";
      break;
    case TokenType::kEndTag:
      out = "E:";
      break;
    case TokenType::kComment:
      out = "C:";
      break;
    case TokenType::kDoctype:
      out = "D:";
      break;
  }
  out += token.data;
  for (const Attribute& attribute : token.attributes) {
    out += " " + attribute.key + "=\"" + attribute.value + "\"";
  }
  return out;
}

inline std::vector<std::string> DescribeAll(std::string_view input) {
  std::vector<std::string> out;
  Tokenizer tokenizer(input);
  Token token;
  while (tokenizer.Next(token)) out.push_back(Describe(token));
  return out;
}

}  // namespace brelvantis::html::testing_support

// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace brelvantis::html {

enum class TokenType {
  kText,            // character data, with its character references decoded
  kStartTag,        // <name ...>
  kSelfClosingTag,  // <name .../>: a start tag written with "/" right before its ">"
  kEndTag,          // </name ...>
  kComment,         // <!--...-->, and the bogus forms <?...>, <!...>, </ ...>
  kDoctype,         // <!DOCTYPE name ...>
};

struct Attribute {
  std::string key;    // ASCII letters lower-cased
  std::string value;  // character references decoded
};

struct Token {
  TokenType type = TokenType::kText;
  // Tag name (ASCII letters lower-cased), the text, the comment's text or the doctype's name.
  std::string data;
  // A tag's attributes in source order; a repeated key is kept every time it appears.
  std::vector<Attribute> attributes;
};

}  // namespace brelvantis::html

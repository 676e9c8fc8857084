// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "html/token.h"

namespace brelvantis::html {

// Splits HTML into tokens one at a time, following the HTML standard's tokenization but
// keeping every attribute of a tag, repeated keys included, in source order. Runs of
// characters come as one text token. After the start tag of script, style, textarea, title,
// iframe, noembed, noframes, noscript and xmp, everything up to that element's end tag is
// text; after plaintext, the rest of the input is. Never fails: any input yields tokens.
class Tokenizer {
 public:
  // Keeps its own copy of `input`, with CR LF and lone CR turned into LF.
  explicit Tokenizer(std::string_view input);

  // Moves the next token into `out`; false when the input is used up, and on every later call.
  bool Next(Token& out);

 private:
  enum class Content { kData, kRcdata, kRawText, kPlaintext };

  void Advance();
  void ReadTagOpen();
  void ReadTag(TokenType type);
  void ReadComment();
  void ReadBogusComment();
  void ReadDoctype();
  void ReadRawText();
  void EmitTag(Token tag);
  void Emit(Token token);
  void FlushText();

  std::string input_;
  std::size_t pos_ = 0;
  Content content_ = Content::kData;
  std::string rawTextElement_;  // the element whose end tag ends raw text or RCDATA
  std::string text_;            // characters read but not yet handed out
  std::deque<Token> ready_;
};

}  // namespace brelvantis::html

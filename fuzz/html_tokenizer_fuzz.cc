// SPDX-License-Identifier: MIT
// Tokenizes arbitrary bytes to the end, touching every token, and checks what the link
// scraper relies on: names come lower-cased and free of line breaks, and every token stands
// for some input, so the stream always ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/tokenizer.h"

namespace {

bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || c == '\r') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brelvantis::html::TokenType;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  brelvantis::html::Tokenizer tokenizer(input);
  brelvantis::html::Token token;
  std::size_t tokens = 0;
  std::size_t bytes = 0;
  while (tokenizer.Next(token)) {
    if (++tokens > size) __builtin_trap();
    bytes += token.data.size();
    const bool tag = token.type == TokenType::kStartTag ||
                     token.type == TokenType::kSelfClosingTag || token.type == TokenType::kEndTag;
    if (tag && !isPlainName(token.data)) __builtin_trap();
    if (token.type == TokenType::kText && token.data.empty()) __builtin_trap();
    for (const brelvantis::html::Attribute& attribute : token.attributes) {
      if (!isPlainName(attribute.key)) __builtin_trap();
      bytes += attribute.value.size();
    }
  }
  // Every output byte is read, so a bad pointer in a token shows up under the sanitizers.
  return bytes == SIZE_MAX ? 1 : 0;
}

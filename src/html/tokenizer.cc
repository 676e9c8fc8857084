// SPDX-License-Identifier: MIT
#include "html/tokenizer.h"

#include <array>
#include <utility>

#include "html/char_ref.h"

namespace brelvantis::html {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// HTML's whitespace inside tags; CR is already gone by then.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (toLower(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

// Names (of tags, attributes, doctypes) are lower-cased; a NUL in one becomes U+FFFD.
void appendNameChar(std::string& name, char c) {
  if (c == '\0') {
    name.append(kReplacementCharacter);
  } else {
    name.push_back(toLower(c));
  }
}

// Appends input[pos] as text of an attribute value, comment, raw text or RCDATA, where a
// NUL becomes U+FFFD and, when `references` is set, a "&" starts a character reference.
// Returns the position after what it consumed.
std::size_t appendTextChar(std::string_view input, std::size_t pos, bool references,
                           bool inAttribute, std::string& out) {
  const char c = input[pos];
  if (c == '&' && references) return AppendCharacterReference(input, pos, inAttribute, out);
  if (c == '\0') {
    out.append(kReplacementCharacter);
  } else {
    out.push_back(c);
  }
  return pos + 1;
}

std::string normaliseNewlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '\r') {
      out.push_back(input[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
  }
  return out;
}

struct rawTextElement {
  std::string_view name;
  bool references;  // RCDATA: character references are decoded, tags are not recognised
};

// Elements whose content is not markup. Script content is treated like style content: it
// ends at the first "</script", even inside a "<!--" that a script engine would skip over.
constexpr std::array<rawTextElement, 9> kRawTextElements = {{
    {"script", false},
    {"style", false},
    {"textarea", true},
    {"title", true},
    {"iframe", false},
    {"noembed", false},
    {"noframes", false},
    {"noscript", false},
    {"xmp", false},
}};

}  // namespace

Tokenizer::Tokenizer(std::string_view input) : input_(normaliseNewlines(input)) {}

bool Tokenizer::Next(Token& out) {
  while (ready_.empty()) {
    if (pos_ >= input_.size()) {
      FlushText();
      if (ready_.empty()) return false;
      break;
    }
    Advance();
  }
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

// Reads one construct at pos_, which is inside the input.
void Tokenizer::Advance() {
  switch (content_) {
    case Content::kRcdata:
    case Content::kRawText:
      ReadRawText();
      return;
    case Content::kPlaintext:
      while (pos_ < input_.size()) pos_ = appendTextChar(input_, pos_, false, false, text_);
      return;
    case Content::kData:
      break;
  }
  const char c = input_[pos_];
  if (c == '<') {
    ReadTagOpen();
  } else if (c == '&') {
    pos_ = AppendCharacterReference(input_, pos_, false, text_);
  } else {
    // A NUL stays as it is here: the standard leaves it to the tree builder.
    std::size_t end = input_.find_first_of("<&", pos_);
    if (end == std::string::npos) end = input_.size();
    text_.append(input_, pos_, end - pos_);
    pos_ = end;
  }
}

// At a "<" in ordinary content.
void Tokenizer::ReadTagOpen() {
  const std::string_view rest = std::string_view(input_).substr(pos_ + 1);
  if (!rest.empty() && isAlpha(rest[0])) {
    pos_ += 1;
    ReadTag(TokenType::kStartTag);
  } else if (rest.starts_with("!--")) {
    pos_ += 4;
    ReadComment();
  } else if (startsWithNoCase(rest, "!doctype")) {
    pos_ += 9;
    ReadDoctype();
  } else if (rest.starts_with('!')) {  // "<![CDATA[" too: there is no foreign content here
    pos_ += 2;
    ReadBogusComment();
  } else if (rest.starts_with('?')) {  // the "?" is part of the comment's text
    pos_ += 1;
    ReadBogusComment();
  } else if (rest.starts_with("/>")) {  // "</>" is dropped
    pos_ += 3;
  } else if (rest.size() >= 2 && rest[0] == '/' && isAlpha(rest[1])) {
    pos_ += 2;
    ReadTag(TokenType::kEndTag);
  } else if (rest.size() >= 2 && rest[0] == '/') {  // "</ x>", "</3>"
    pos_ += 2;
    ReadBogusComment();
  } else {  // "< ", "<3", and "<" or "</" at the very end are text
    const std::size_t length = rest == "/" ? 2 : 1;
    text_.append(input_, pos_, length);
    pos_ += length;
  }
}

// From the first character of the tag name to the ">"; a tag cut off by the end of the input
// is dropped, as the standard says.
void Tokenizer::ReadTag(TokenType type) {
  Token tag;
  tag.type = type;
  while (pos_ < input_.size() && !isSpace(input_[pos_]) && input_[pos_] != '/' &&
         input_[pos_] != '>') {
    appendNameChar(tag.data, input_[pos_++]);
  }

  enum class State {
    kBeforeName,
    kName,
    kAfterName,
    kBeforeValue,
    kQuotedValue,
    kUnquotedValue,
    kAfterQuotedValue,
    kSelfClosing,
  };
  State state = State::kBeforeName;
  char quote = '"';
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    switch (state) {
      case State::kBeforeName:
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '/' || c == '>') {
          state = State::kAfterName;
        } else {
          tag.attributes.emplace_back();
          if (c == '=') {  // a name may start with "=", though no other name holds one
            tag.attributes.back().key.push_back('=');
            ++pos_;
          }
          state = State::kName;
        }
        break;
      case State::kName:
        if (isSpace(c) || c == '/' || c == '>') {
          state = State::kAfterName;
        } else if (c == '=') {
          ++pos_;
          state = State::kBeforeValue;
        } else {
          appendNameChar(tag.attributes.back().key, c);
          ++pos_;
        }
        break;
      case State::kAfterName:
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '/') {
          ++pos_;
          state = State::kSelfClosing;
        } else if (c == '=') {
          ++pos_;
          state = State::kBeforeValue;
        } else if (c == '>') {
          ++pos_;
          EmitTag(std::move(tag));
          return;
        } else {
          tag.attributes.emplace_back();
          state = State::kName;
        }
        break;
      case State::kBeforeValue:
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '"' || c == '\'') {
          quote = c;
          ++pos_;
          state = State::kQuotedValue;
        } else if (c == '>') {  // "<a href=>": the value is empty
          ++pos_;
          EmitTag(std::move(tag));
          return;
        } else {
          state = State::kUnquotedValue;
        }
        break;
      case State::kQuotedValue:
        if (c == quote) {
          ++pos_;
          state = State::kAfterQuotedValue;
        } else {
          pos_ = appendTextChar(input_, pos_, true, true, tag.attributes.back().value);
        }
        break;
      case State::kUnquotedValue:
        if (isSpace(c)) {
          ++pos_;
          state = State::kBeforeName;
        } else if (c == '>') {
          ++pos_;
          EmitTag(std::move(tag));
          return;
        } else {
          pos_ = appendTextChar(input_, pos_, true, true, tag.attributes.back().value);
        }
        break;
      case State::kAfterQuotedValue:
        if (isSpace(c)) {
          ++pos_;
          state = State::kBeforeName;
        } else if (c == '/') {
          ++pos_;
          state = State::kSelfClosing;
        } else if (c == '>') {
          ++pos_;
          EmitTag(std::move(tag));
          return;
        } else {  // "<a x='1'y='2'>": y is a new attribute
          state = State::kBeforeName;
        }
        break;
      case State::kSelfClosing:
        if (c == '>') {
          ++pos_;
          if (tag.type == TokenType::kStartTag) tag.type = TokenType::kSelfClosingTag;
          EmitTag(std::move(tag));
          return;
        }
        state = State::kBeforeName;  // "<br / x>": the "/" is ignored
        break;
    }
  }
}

// Just after "<!--". The abrupt forms "<!-->" and "<!--->" are empty comments; a comment
// that the input ends in runs to the end.
void Tokenizer::ReadComment() {
  enum class State { kStart, kStartDash, kBody, kEndDash, kEnd, kEndBang };
  State state = State::kStart;
  Token comment;
  comment.type = TokenType::kComment;
  std::string& data = comment.data;
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    switch (state) {
      case State::kStart:
      case State::kStartDash:
        if (c == '>') {
          ++pos_;
          Emit(std::move(comment));
          return;
        }
        if (c == '-') {
          ++pos_;
          state = state == State::kStart ? State::kStartDash : State::kEnd;
          break;
        }
        if (state == State::kStartDash) data.push_back('-');
        state = State::kBody;
        break;
      case State::kBody:
        if (c == '-') {
          ++pos_;
          state = State::kEndDash;
        } else {
          pos_ = appendTextChar(input_, pos_, false, false, data);
        }
        break;
      case State::kEndDash:
        if (c == '-') {
          ++pos_;
          state = State::kEnd;
        } else {
          data.push_back('-');
          state = State::kBody;
        }
        break;
      case State::kEnd:
        if (c == '>') {
          ++pos_;
          Emit(std::move(comment));
          return;
        }
        if (c == '!') {
          ++pos_;
          state = State::kEndBang;
        } else if (c == '-') {  // "--->": the extra dashes belong to the text
          ++pos_;
          data.push_back('-');
        } else {
          data.append("--");
          state = State::kBody;
        }
        break;
      case State::kEndBang:
        if (c == '>') {  // "--!>" closes a comment too
          ++pos_;
          Emit(std::move(comment));
          return;
        }
        data.append("--!");
        if (c == '-') {
          ++pos_;
          state = State::kEndDash;
        } else {
          state = State::kBody;
        }
        break;
    }
  }
  Emit(std::move(comment));
}

// From pos_ up to the next ">" or the end of the input, all of it the comment's text.
void Tokenizer::ReadBogusComment() {
  Token comment;
  comment.type = TokenType::kComment;
  while (pos_ < input_.size() && input_[pos_] != '>') {
    pos_ = appendTextChar(input_, pos_, false, false, comment.data);
  }
  if (pos_ < input_.size()) ++pos_;
  Emit(std::move(comment));
}

// Just after "<!DOCTYPE". Only the name is kept; every form of doctype, public and system
// identifiers included, ends at the first ">" or at the end of the input.
void Tokenizer::ReadDoctype() {
  Token doctype;
  doctype.type = TokenType::kDoctype;
  while (pos_ < input_.size() && isSpace(input_[pos_])) ++pos_;
  while (pos_ < input_.size() && !isSpace(input_[pos_]) && input_[pos_] != '>') {
    appendNameChar(doctype.data, input_[pos_++]);
  }
  const std::size_t end = input_.find('>', pos_);
  pos_ = end == std::string::npos ? input_.size() : end + 1;
  Emit(std::move(doctype));
}

// Text up to "</" + the element's name (any case) + whitespace, "/" or ">", then that end tag.
void Tokenizer::ReadRawText() {
  const bool references = content_ == Content::kRcdata;
  const std::string_view name = rawTextElement_;
  std::size_t end = pos_;
  for (;;) {
    end = input_.find("</", end);
    if (end == std::string::npos) {
      end = input_.size();
      break;
    }
    const std::size_t after = end + 2 + name.size();
    if (after < input_.size() && startsWithNoCase(std::string_view(input_).substr(end + 2), name) &&
        (isSpace(input_[after]) || input_[after] == '/' || input_[after] == '>')) {
      break;
    }
    end += 2;
  }
  // Bounded at the end tag, so that no reference in the content can reach into it.
  const std::string_view content = std::string_view(input_).substr(0, end);
  while (pos_ < end) pos_ = appendTextChar(content, pos_, references, false, text_);
  content_ = Content::kData;
  if (pos_ < input_.size()) {
    pos_ += 2;
    ReadTag(TokenType::kEndTag);
  }
}

void Tokenizer::EmitTag(Token tag) {
  if (tag.type != TokenType::kEndTag) {
    // The standard's tree builder switches content even for "<script/>": the slash means
    // nothing on an HTML element.
    if (tag.data == "plaintext") {
      content_ = Content::kPlaintext;
    } else {
      for (const rawTextElement& element : kRawTextElements) {
        if (tag.data != element.name) continue;
        content_ = element.references ? Content::kRcdata : Content::kRawText;
        rawTextElement_ = element.name;
      }
    }
  }
  Emit(std::move(tag));
}

void Tokenizer::Emit(Token token) {
  FlushText();
  ready_.push_back(std::move(token));
}

void Tokenizer::FlushText() {
  if (text_.empty()) return;
  Token text;
  text.type = TokenType::kText;
  text.data = std::move(text_);
  text_.clear();
  ready_.push_back(std::move(text));
}

}  // namespace brelvantis::html

/*
 * Turns a value tree into JSON text in one pass. walk_output calls the writer once per scalar, key
 * and container boundary, and the writer appends to a single string, placing commas and line
 * breaks from a stack of open containers and a flag that says a key is waiting for its value. The
 * one-line form is made from the indented text afterwards, so it relies on how that text places
 * its breaks.
 */
#include "cli/json_output.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/output_walk.h"
#include "cli/real_number.h"

namespace tessellon::cli {
namespace {

using inventory::value::Key;

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or more; as a signed char they would be
    // negative and pass the control test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

class JsonWriter final : public OutputVisitor {
 public:
  void null() override { scalar("null"); }
  void boolean(bool value) override { scalar(value ? "true" : "false"); }
  void integer(std::int64_t value) override { scalar(std::to_string(value)); }

  void real(std::string_view text) override {
    std::optional<double> number = real_number(text);
    // string() calls before_value() itself, so the separator is still written just once.
    if (!number) return string(text);
    if (std::isnan(*number)) return scalar("NaN");
    if (std::isinf(*number)) return scalar(*number < 0 ? "-Infinity" : "Infinity");
    scalar(float_text(*number));
  }

  void string(std::string_view text) override {
    before_value();
    append_json_string(out_, text);
  }

  void begin_array(std::size_t size) override { open('[', size); }
  void end_array() override { close(']'); }
  void begin_hash(std::size_t size) override { open('{', size); }
  void end_hash() override { close('}'); }

  void key(const Key& key) override {
    if (!levels_.empty()) {
      // The comma of a hash entry is counted here; after_key_ then makes before_value() skip its
      // own, so an entry counts once.
      if (levels_.back().count++ > 0) out_ += ',';
      element_break();
    }
    switch (key.kind()) {
      case Key::Kind::Null: append_json_string(out_, "null"); break;
      case Key::Kind::Boolean: append_json_string(out_, key.as_bool() ? "true" : "false"); break;
      case Key::Kind::Integer: append_json_string(out_, std::to_string(key.as_int())); break;
      case Key::Kind::String: append_json_string(out_, key.as_string()); break;
    }
    out_ += ": ";
    after_key_ = true;
  }

  std::string finish() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  struct Level {
    std::size_t count = 0;
    bool empty = false;
  };

  void scalar(std::string_view text) {
    before_value();
    out_ += text;
  }

  // A value in an array is preceded by a comma (after the first) and a new
  // line; a value after a key follows it on the same line.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (levels_.back().count++ > 0) out_ += ',';
    element_break();
  }

  void open(char bracket, std::size_t size) {
    before_value();
    out_ += bracket;
    // The separator before the bracket belongs to the parent, so the new level is pushed after
    // before_value().
    levels_.push_back(Level{0, size == 0});
  }

  void close(char bracket) {
    // Both facts concern the container being closed and are read before the pop; newline() runs
    // after it, so the bracket lines up with the parent's indentation. An empty container stays as
    // [] or {}.
    bool empty = levels_.back().empty;
    bool on_one_line = levels_.size() > kMaxIndentedDepth;
    levels_.pop_back();
    if (!empty && !on_one_line) newline();
    out_ += bracket;
  }

  // Elements of a container nested deeper than kMaxIndentedDepth follow
  // each other on one line.
  void element_break() {
    if (levels_.size() <= kMaxIndentedDepth) newline();
  }

  void newline() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace

std::string to_json(const inventory::value::Value& root) {
  JsonWriter writer;
  walk_output(root, writer);
  return writer.finish();
}

}  // namespace tessellon::cli

namespace tessellon::cli {

std::string to_json_line(const inventory::value::Value& root) {
  // The indented text holds line breaks only between items (strings escape
  // theirs): each break and the indentation after it are dropped.
  const std::string text = to_json(root);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    // A break after a comma becomes one blank, while those after an opening bracket, before a
    // closing one and at the end of the text vanish: "[\n  1,\n  2\n]\n" gives "[1, 2]".
    if (!out.empty() && out.back() == ',') out += ' ';
  }
  return out;
}

}  // namespace tessellon::cli

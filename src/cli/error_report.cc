/*
 * Shapes a request's error for the reports. error_data builds the JSON form, taking its causes
 * from cause_lines and its file position from the storage error when there is one; error_report
 * wraps that in a document for JSON output and attaches the error itself in either mode.
 */
#include "cli/error_report.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cli/json_output.h"

namespace tessellon::cli {

using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;
using inventory::value::ValueList;

std::vector<std::string> cause_lines(const inventory::Error& error) {
  std::vector<std::string> out;
  if (auto cause = error.cause_text()) {
    std::size_t start = 0;
    // Using <= lets the pass after a final newline run, giving an empty last line. The text
    // "x\ncaused by: y" gives the lines x and y.
    while (start <= cause->size()) {
      std::size_t end = cause->find('\n', start);
      std::string line =
          cause->substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.compare(0, 11, "caused by: ") == 0) line = line.substr(11);
      out.push_back(std::move(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

Value error_data(const request::NotedError& noted) {
  Map m;
  m.insert(Key("message"), Value::string(noted.error.to_string()));
  ValueList causes, notes;
  for (const std::string& c : cause_lines(noted.error)) causes.push_back(Value::string(c));
  for (const std::string& note : noted.notes) notes.push_back(Value::string(note));
  m.insert(Key("causes"), Value::array(std::move(causes)));
  m.insert(Key("notes"), Value::array(std::move(notes)));
  // These start as null and are filled only as far as the error goes: a storage error gives the
  // file, and a YAML error inside it also the line and column.
  Value file, line, column;
  if (const auto* s = noted.error.get_if<inventory::Error::Storage>()) {
    file = Value::string(s->cause.path);
    if (const auto* yaml = std::get_if<parser::yaml::Error>(&s->cause.payload)) {
      line = Value::integer(static_cast<std::int64_t>(yaml->position.line));
      column = Value::integer(static_cast<std::int64_t>(yaml->position.column));
    }
  }
  m.insert(Key("file"), std::move(file));
  m.insert(Key("line"), std::move(line));
  m.insert(Key("column"), std::move(column));
  return Value::hash(std::move(m));
}

Report error_report(int status, request::NotedError noted, bool json) {
  Report out{status, {}, {}, {}};
  if (json) {
    // The document is built before `noted` is moved into the report below.
    Map doc;
    doc.insert(Key("error"), error_data(noted));
    out.text = to_json(Value::hash(std::move(doc)));
  }
  out.error = std::move(noted);
  return out;
}

}  // namespace tessellon::cli

/*
 * Turns a YAML text into one Value or an Error with a position. read pulls events in a loop, feeds
 * the first document's nodes to a DocumentBuilder and those of later documents to a
 * DocumentSkimmer, and settles the result only at the end of the stream. An error from the event
 * parser or from feeding therefore ends the reading at once and comes before the error for several
 * documents, which in turn comes before any fault the builder still holds. The reader, the builder
 * and the skimmer live for one call of read.
 */
#include "parser/yaml.h"

#include <yaml.h>

#include <string>
#include <unordered_set>

#include "parser/document_builder.h"

namespace tessellon::parser::yaml {

using inventory::value::Value;

namespace {

// Owns one libyaml event parser over borrowed text.
class EventReader {
 public:
  // libyaml keeps the pointer and reads from it as events are asked for, so the text must outlive
  // this reader.
  explicit EventReader(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (!ready_) return;
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // The caller has decoded the text as UTF-8: no byte-order guessing.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~EventReader() {
    // A parser that failed to initialize has nothing to delete.
    if (ready_) yaml_parser_delete(&parser_);
  }
  // A copy would share the parser's buffers, and both destructors would free them.
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  bool ready() const { return ready_; }
  bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
  const yaml_parser_t& parser() const { return parser_; }

 private:
  yaml_parser_t parser_;
  bool ready_ = false;
};

// Frees one event's strings when it goes out of scope.
class EventGuard {
 public:
  explicit EventGuard(yaml_event_t& event) : event_(event) {}
  ~EventGuard() { yaml_event_delete(&event_); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

 private:
  yaml_event_t& event_;
};

// The position of a byte offset: characters before it, line and column.
Position position_at_offset(std::string_view text, std::size_t offset) {
  Position p;
  // An offset past the end counts as the end of the text, which keeps the loop within bounds.
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;  // continuation byte: same character
    ++p.index;
    // "\r\n" is one line break, counted at the "\n"; a lone "\r" is a break by itself. In
    // "a\r\nb", offset 3 is "b": one line further, column 1, index 3.
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

Error reader_error(const yaml_parser_t& parser, std::string_view text) {
  Error e;
  e.kind = Error::Kind::Syntax;
  // Copied into the Error's own string, since the parser is deleted when read returns. A null
  // problem gets a general text.
  e.message = parser.problem != nullptr ? parser.problem : "the YAML reader failed";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      e.message = "the YAML reader ran out of memory";
      e.position = position_of(parser.problem_mark);
      break;
    case YAML_READER_ERROR:
      // Undecodable input: libyaml reports only the byte offset.
      e.position = position_at_offset(text, parser.problem_offset);
      break;
    default:
      // The context says what was being read, so the message runs like "did not find expected key
      // while parsing a block mapping".
      if (parser.context != nullptr) {
        e.message += ' ';
        e.message += parser.context;
      }
      e.position = position_of(parser.problem_mark);
      break;
  }
  return e;
}

// Checks the documents after the first, which are refused anyway, only for
// what would stop the reader earlier: syntax, undefined aliases and nesting.
class DocumentSkimmer {
 public:
  // Anchors hold only within their document, so an alias in one document cannot refer to an anchor
  // in another.
  void start_document() {
    anchors_.clear();
    depth_ = 0;
  }

  Result<void, Error> feed(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: define(event.data.scalar.anchor); return {};
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        // Counted before the test: level kMaxDepth still passes and the next one is refused.
        if (++depth_ > kMaxDepth) {
          return err(Error{Error::Kind::TooDeep,
                           "nested deeper than " + std::to_string(kMaxDepth) +
                               " levels of sequences and mappings",
                           position_of(event.start_mark)});
        }
        // Defined at the start of the container, so an alias inside its own anchored node counts
        // as defined here.
        define(event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                                       : event.data.mapping_start.anchor);
        return {};
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: --depth_; return {};
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (anchors_.count(name) == 0) {
          return err(Error{Error::Kind::Syntax,
                           "alias *" + name + " refers to no anchor defined before it",
                           position_of(event.start_mark)});
        }
        return {};
      }
      default: return {};
    }
  }

 private:
  void define(const yaml_char_t* anchor) {
    // A null anchor means the node has none. Defining a name again changes nothing, since only its
    // existence matters.
    if (anchor != nullptr) anchors_.emplace(reinterpret_cast<const char*>(anchor));
  }

  std::unordered_set<std::string> anchors_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string Error::describe() const {
  std::string where =
      "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
  // This kind ignores `message`, which read leaves empty for it; the position is where the second
  // document starts.
  if (kind == Kind::MultipleDocuments)
    return "more than one YAML document (the second starts at " + where + ")";
  return message + " at " + where;
}

Result<Value, Error> YamlParser::parse(std::string_view text) const {
  return read(text, false, {});
}

Result<Value, Error> YamlParser::parse_with_references(
    std::string_view text, std::span<const std::string_view> kept) const {
  return read(text, true, kept);
}

Result<Value, Error> YamlParser::read(std::string_view text, bool detect_references,
                                     std::span<const std::string_view> kept) const {
  EventReader reader(text);
  if (!reader.ready())
    return err(Error{Error::Kind::Syntax, "the YAML reader ran out of memory", {}});

  DocumentBuilder builder(detect_references, text.size(), kept);
  DocumentSkimmer skimmer;
  std::size_t documents = 0;
  Position second_document;
  while (true) {
    yaml_event_t event;
    // Returns before the guard exists, because a failed call leaves no event to free.
    if (!reader.next(event)) return err(reader_error(reader.parser(), text));
    EventGuard guard(event);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        // A stream without a document, such as an empty text or one of comments only, reads as
        // null.
        if (documents == 0) return Value::null();
        if (documents > 1)
          return err(Error{Error::Kind::MultipleDocuments, std::string(), second_document});
        // Reached with exactly one document, so the builder has had all of its node events.
        return builder.finish();
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
      case YAML_NO_EVENT: break;
      case YAML_DOCUMENT_START_EVENT:
        // Only the second start is recorded; a third document leaves the position as it is.
        if (++documents == 2) second_document = position_of(event.start_mark);
        skimmer.start_document();
        break;
      default:
        // Node events come only after a document start, so the count is at least 1 here. The
        // builder sees the first document alone, and later ones build no values.
        if (documents == 1) {
          if (auto fed = builder.feed(event); !fed) return err(std::move(fed).error());
        } else {
          if (auto fed = skimmer.feed(event); !fed) return err(std::move(fed).error());
        }
        break;
    }
  }
}

}  // namespace tessellon::parser::yaml

/*
 * Turns a value tree into YAML text by feeding events to libyaml's emitter. walk_output drives the
 * visitor, whose scalar, key and container calls become libyaml events, and the emitter's bytes
 * collect in one string. The constructor opens the stream and the document, and finish() closes
 * both and moves the text out, so it must come last and only once. The first failure is kept as a
 * flag and a message; later events are then dropped and finish() returns that message.
 */
#include "cli/yaml_output.h"

#include <yaml.h>

#include <cmath>
#include <string_view>

#include "cli/output_walk.h"
#include "cli/plain_scalar.h"
#include "cli/real_number.h"

namespace tessellon::cli {
namespace {

using inventory::value::Key;

// libyaml's write callback; data is the string registered with the emitter, and a return of 0
// would make the emitter report a write error.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

class YamlWriter final : public OutputVisitor {
 public:
  YamlWriter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) {
      error_ = "cannot initialise the YAML emitter";
      return;
    }
    yaml_emitter_set_output(&emitter_, append_output, &out_);
    // Without this, characters outside ASCII would be written as escapes in double quotes.
    yaml_emitter_set_unicode(&emitter_, 1);
    // A negative width means no limit, so long scalars are not folded over several lines.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(event);
    // The final 1 makes the document start implicit, so no "---" line is written.
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    emit(event);
  }
  ~YamlWriter() override { yaml_emitter_delete(&emitter_); }
  // The emitter holds a pointer to this object's out_ and owns its buffers: a copy would write
  // into the other object's string, and both destructors would free the same memory.
  YamlWriter(const YamlWriter&) = delete;
  YamlWriter& operator=(const YamlWriter&) = delete;

  Result<std::string, std::string> finish() {
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    emit(event);
    yaml_stream_end_event_initialize(&event);
    emit(event);
    // Moves what the emitter still buffers into out_, so it has to run before out_ is given away.
    if (ok_) yaml_emitter_flush(&emitter_);
    if (!ok_) return err(error_);
    return std::move(out_);
  }

  void null() override { plain("null"); }
  void boolean(bool value) override { plain(value ? "true" : "false"); }
  void integer(std::int64_t value) override { plain(std::to_string(value)); }

  void real(std::string_view text) override {
    std::optional<double> number = real_number(text);
    if (!number) return string(text);
    if (std::isnan(*number)) return plain(".nan");
    // Not .inf: the inventory's own reader keeps that as text. A number too
    // large for a double is infinity to every reader, that one included.
    if (std::isinf(*number)) return plain(*number < 0 ? "-1.0e+400" : "1.0e+400");
    // The Real's own spelling is kept where it is portable; otherwise the parsed number is
    // formatted anew.
    if (portable_float_text(text)) return plain(text);
    plain(float_text(*number));
  }

  void string(std::string_view text) override {
    bool may_be_plain = reads_back_as_string(text);
    // Literal style is a request only: inside a flow container or a simple key the emitter falls
    // back to double quotes.
    auto style = text.find('\n') != std::string_view::npos ? YAML_LITERAL_SCALAR_STYLE
                                                           : YAML_ANY_SCALAR_STYLE;
    scalar(text, may_be_plain, style);
  }

  // Block style up to kMaxIndentedDepth, flow style below (and the emitter
  // keeps everything inside a flow container in flow style).
  void begin_array(std::size_t) override {
    yaml_event_t event;
    // Counted before the ok_ test, as end_array() does, so the depth stays balanced after a
    // failure. The container that brings depth_ to exactly kMaxIndentedDepth is still block style;
    // the next one inside it is flow.
    ++depth_;
    if (!ok_) return;
    yaml_sequence_start_event_initialize(
        &event, nullptr, nullptr, 1,
        depth_ > kMaxIndentedDepth ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
    emit(event);
  }
  void end_array() override {
    yaml_event_t event;
    --depth_;
    if (!ok_) return;
    yaml_sequence_end_event_initialize(&event);
    emit(event);
  }
  void begin_hash(std::size_t) override {
    yaml_event_t event;
    ++depth_;
    if (!ok_) return;
    yaml_mapping_start_event_initialize(
        &event, nullptr, nullptr, 1,
        depth_ > kMaxIndentedDepth ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
    emit(event);
  }
  void end_hash() override {
    yaml_event_t event;
    --depth_;
    if (!ok_) return;
    yaml_mapping_end_event_initialize(&event);
    emit(event);
  }

  void key(const Key& key) override {
    switch (key.kind()) {
      case Key::Kind::Null: return null();
      case Key::Kind::Boolean: return boolean(key.as_bool());
      case Key::Kind::Integer: return integer(key.as_int());
      case Key::Kind::String: return string(key.as_string());
    }
  }

 private:
  void plain(std::string_view text) { scalar(text, true, YAML_PLAIN_SCALAR_STYLE); }

  // Without a tag the emitter writes the scalar plain only where allowed
  // (`plain_implicit`) and where YAML syntax permits, else quoted.
  void scalar(std::string_view text, bool plain_implicit, yaml_scalar_style_t style) {
    if (!ok_) return;
    yaml_event_t event;
    auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    // libyaml copies the bytes into the event, so the view need not outlive this call. The 1 after
    // plain_implicit lets a quoted scalar go without a tag as well.
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes,
                                      static_cast<int>(text.size()), plain_implicit ? 1 : 0, 1,
                                      style)) {
      fail("cannot write a scalar that is not valid UTF-8");
      return;
    }
    emit(event);
  }

  // yaml_emitter_emit takes over the event even when it fails, so only the path that skips it has
  // to delete the event.
  void emit(yaml_event_t& event) {
    if (!ok_) {
      yaml_event_delete(&event);
      return;
    }
    if (!yaml_emitter_emit(&emitter_, &event))
      fail(emitter_.problem ? emitter_.problem : "the YAML emitter failed");
  }

  void fail(std::string message) {
    // Keeps the first message, since later failures may be mere consequences of it.
    if (!ok_) return;
    ok_ = false;
    error_ = std::move(message);
  }

  yaml_emitter_t emitter_{};
  std::string out_;
  std::string error_;
  // False until the emitter is initialised, so that no event reaches an unusable emitter.
  bool ok_ = false;
  std::size_t depth_ = 0;  // containers open
};

}  // namespace

Result<std::string, std::string> to_yaml(const inventory::value::Value& root) {
  YamlWriter writer;
  walk_output(root, writer);
  return writer.finish();
}

}  // namespace tessellon::cli

// Logging facade: events with a level, a target (the emitting module path,
// e.g. "tessellon::inventory::merge"), a message and optional named fields.
// No sink is installed by default, so events cost one check and go nowhere.
// A host sets one sink per process; `enabled` lets callers skip formatting.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string message;
  std::vector<Field> fields;
};

// Answers whether an event of this level and target would be delivered.
using EnabledFn = std::function<bool(Level, std::string_view target)>;
using SinkFn = std::function<void(const Event&)>;

// Installs (or, with empty functions, removes) the process-wide sink.
void set_sink(SinkFn sink, EnabledFn enabled = {});

bool enabled(Level level, std::string_view target);
void emit(Event event);

// Emits `message` when enabled; `make_message` is only called then.
template <class MakeMessage>
void event(Level level, std::string_view target, MakeMessage&& make_message,
           std::vector<Field> fields = {}) {
  if (!enabled(level, target)) return;
  emit(Event{level, target, std::forward<MakeMessage>(make_message)(), std::move(fields)});
}

inline void debug(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  if (!enabled(Level::Debug, target)) return;
  emit(Event{Level::Debug, target, std::move(message), std::move(fields)});
}

inline void warn(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  if (!enabled(Level::Warn, target)) return;
  emit(Event{Level::Warn, target, std::move(message), std::move(fields)});
}

// A named span with fields, active on this thread while the object lives.
// Events emitted inside carry the span's fields after their own.
class Span {
 public:
  Span(std::string_view target, std::string name, std::vector<Field> fields);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool active_;
};

}  // namespace tessellon::log

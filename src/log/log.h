// Logging facade: events with a level, a target (the emitting module path,
// e.g. "tessellon::inventory::merge"), a message and optional named fields.
// No sink is installed by default, so events cost one check and go nowhere.
// A host sets one sink per process; `enabled` lets callers skip formatting.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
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

// Whether levels are enabled, asked of the sink once per level and target
// and shared by the threads of one parallel section (which may not ask the
// host themselves without cost). Answers once given are read without a
// lock: they are published whole and never change.
class EnabledAnswers {
 public:
  bool enabled(Level level, std::string_view target);

 private:
  struct Answer {
    Level level;
    std::string target;
    bool enabled;
  };
  static constexpr std::size_t kKept = 64;
  std::mutex mutex_;  // for publishing
  std::array<Answer, kKept> answers_;
  std::atomic<std::size_t> published_{0};
};

// While a Capture lives on a thread, the events emitted there are kept, not
// delivered, and whether a level is enabled is asked through `answers`.
// An event keeps its own fields and, apart, those of the spans opened on
// this thread while it was emitted. replay() delivers kept events on
// another thread exactly as if they were emitted there, then: the fields of
// that thread's spans come after the event's own, and the kept span fields
// after those, as when the work ran inside them.
class Capture {
 public:
  struct Kept {
    Event event;
    std::string target;
    std::vector<Field> span_fields;
  };

  explicit Capture(EnabledAnswers& answers);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The events kept so far, in order; the capture goes on keeping.
  std::vector<Kept> take() { return std::move(kept_); }
  // How many spans were open on its thread when it began.
  std::size_t span_base() const { return span_base_; }

 private:
  friend void emit(Event event);
  friend bool enabled(Level level, std::string_view target);
  friend void replay(std::vector<Kept> kept);
  EnabledAnswers& answers_;
  std::vector<Kept> kept_;
  Capture* outer_;
  std::size_t span_base_;  // the spans open before it began are not its own
};

void replay(std::vector<Capture::Kept> kept);

}  // namespace tessellon::log

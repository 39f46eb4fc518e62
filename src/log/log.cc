#include "log/log.h"

namespace tessellon::log {
namespace {

struct SinkState {
  SinkFn sink;
  EnabledFn enabled;
};

SinkState& state() {
  static SinkState s;
  return s;
}

struct ActiveSpan {
  std::string name;
  std::vector<Field> fields;
};

thread_local std::vector<ActiveSpan> spans;

}  // namespace

void set_sink(SinkFn sink, EnabledFn enabled_fn) {
  state().sink = std::move(sink);
  state().enabled = std::move(enabled_fn);
}

bool enabled(Level level, std::string_view target) {
  const SinkState& s = state();
  if (!s.sink) return false;
  return !s.enabled || s.enabled(level, target);
}

void emit(Event event) {
  const SinkState& s = state();
  if (!s.sink) return;
  for (const ActiveSpan& span : spans)
    for (const Field& f : span.fields) event.fields.push_back(f);
  s.sink(event);
}

Span::Span(std::string_view target, std::string name, std::vector<Field> fields)
    : active_(enabled(Level::Debug, target)) {
  if (active_) spans.push_back(ActiveSpan{std::move(name), std::move(fields)});
}

Span::~Span() {
  if (active_ && !spans.empty()) spans.pop_back();
}

}  // namespace tessellon::log

#include "python/logging.h"

#include <Python.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "log/plain_text.h"

namespace tessellon::python::logging {
namespace {

// Keeps the caller's pending Python error (if any) out of the way of the
// logging calls, and reports (rather than leaks) errors that logging raised.
class ErrorGuard {
 public:
  ErrorGuard() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~ErrorGuard() {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type_, value_, traceback_);
  }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;

 private:
  PyObject *type_, *value_, *traceback_;
};

class GilGuard {
 public:
  GilGuard() : state_(PyGILState_Ensure()) {}
  ~GilGuard() { PyGILState_Release(state_); }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

// Loggers by target. The references are kept for the life of the process
// (the logging module keeps its loggers as long), and deliberately never
// released at exit, when the interpreter may be gone.
// Lets the logger table be searched with a string_view, without a copy.
struct TargetHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Loggers {
  PyObject* get_logger = nullptr;  // logging.getLogger
  PyObject* is_enabled_for = nullptr;
  PyObject* log = nullptr;
  PyObject* extra = nullptr;
  PyObject* fields = nullptr;
  std::unordered_map<std::string, PyObject*, TargetHash, std::equal_to<>> by_target;
};

Loggers& loggers() {
  static Loggers* l = new Loggers();
  return *l;
}

// Whether events and questions may still reach `logging`. Threads of the
// core ask with the interpreter lock released, and once the interpreter
// shuts down, asking for the lock would end such a thread (or, late in the
// shutdown, crash it): every way into Python goes through a Passage, and
// the shutdown closes it (close_before_shutdown) before the interpreter
// starts going away, waiting for the threads inside to come out.
std::atomic<bool> alive{false};
std::atomic<int> inside{0};

class Passage {
 public:
  Passage() { inside.fetch_add(1); }
  ~Passage() { inside.fetch_sub(1); }
  Passage(const Passage&) = delete;
  Passage& operator=(const Passage&) = delete;
  bool open() const { return alive.load(); }
};

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

// Borrowed reference to the logger of `target`, or null with an error set.
PyObject* logger_for(std::string_view target) {
  Loggers& l = loggers();
  if (auto it = l.by_target.find(target); it != l.by_target.end()) return it->second;
  if (!l.get_logger) {
    PyObject* module = PyImport_ImportModule("logging");
    if (!module) return nullptr;
    l.get_logger = PyObject_GetAttrString(module, "getLogger");
    Py_DECREF(module);
    if (!l.get_logger) return nullptr;
    l.is_enabled_for = PyUnicode_InternFromString("isEnabledFor");
    l.log = PyUnicode_InternFromString("log");
    l.extra = PyUnicode_InternFromString("extra");
    l.fields = PyUnicode_InternFromString("fields");
    if (!l.is_enabled_for || !l.log || !l.extra || !l.fields) return nullptr;
  }
  std::string name = logger_name(target);
  PyObject* py_name =
      PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (!py_name) return nullptr;
  PyObject* logger = PyObject_CallOneArg(l.get_logger, py_name);
  Py_DECREF(py_name);
  if (!logger) return nullptr;
  l.by_target.emplace(std::string(target), logger);
  return logger;
}

PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool is_enabled(log::Level level, std::string_view target) {
  Passage passage;
  if (!passage.open()) return false;
  GilGuard gil;
  ErrorGuard errors;
  PyObject* logger = logger_for(target);
  if (!logger) return false;
  PyObject* py_level = PyLong_FromLong(python_level(level));
  if (!py_level) return false;
  PyObject* answer = PyObject_CallMethodOneArg(logger, loggers().is_enabled_for, py_level);
  Py_DECREF(py_level);
  if (!answer) return false;
  int truth = PyObject_IsTrue(answer);
  Py_DECREF(answer);
  return truth > 0;
}

// logger.log(level, "message name=value ..."[, extra={"fields": {...}}]):
// the fields are in the text a plain formatter prints and, as plain values,
// in `record.fields` for programs. The message is passed without
// arguments, so '%' in it is never interpreted.
void forward(const log::Event& event) {
  Passage passage;
  if (!passage.open()) return;
  GilGuard gil;
  ErrorGuard errors;
  Loggers& l = loggers();
  PyObject* logger = logger_for(event.target);
  if (!logger) return;
  PyObject* method = PyObject_GetAttr(logger, l.log);
  if (!method) return;
  PyObject* args =
      Py_BuildValue("(iN)", python_level(event.level), new_str(log::plain_text(event)));
  PyObject* kwargs = nullptr;
  if (args && !event.fields.empty()) {
    PyObject* fields = PyDict_New();
    bool ok = fields != nullptr;
    for (std::size_t i = 0; ok && i < event.fields.size(); ++i) {
      PyObject* k = new_str(event.fields[i].name);
      PyObject* v = new_str(log::plain_value(event.fields[i].value));
      ok = k && v && PyDict_SetItem(fields, k, v) == 0;
      Py_XDECREF(k);
      Py_XDECREF(v);
    }
    if (ok) kwargs = Py_BuildValue("{O{OO}}", l.extra, l.fields, fields);
    Py_XDECREF(fields);
    if (!kwargs) Py_CLEAR(args);
  }
  if (args) {
    PyObject* result = PyObject_Call(method, args, kwargs);
    Py_XDECREF(result);
  }
  Py_XDECREF(kwargs);
  Py_XDECREF(args);
  Py_DECREF(method);
}

void at_exit() {
  alive = false;
  log::set_sink({}, {});
}

// How long the shutdown waits for threads inside the passage (one held up
// in a logging handler's output, say) before it goes on without them.
constexpr std::chrono::seconds kShutdownWait{2};

// Run by `atexit` (on the main thread, with the lock held), before the
// interpreter starts going away. Threads already inside get the lock while
// this one waits without it.
PyObject* close_before_shutdown(PyObject*, PyObject*) {
  alive = false;
  if (inside.load() != 0) {
    Py_BEGIN_ALLOW_THREADS
    const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    while (inside.load() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_NONE;
}

PyMethodDef close_def = {"_close_logging", close_before_shutdown, METH_NOARGS, nullptr};

// Registers close_before_shutdown with `atexit`; without it the passage
// stays open until the process's last moments, as before.
void register_close() {
  PyObject* close = PyCFunction_New(&close_def, nullptr);
  PyObject* atexit = close ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* done = atexit ? PyObject_CallMethod(atexit, "register", "O", close) : nullptr;
  if (!done) PyErr_Clear();
  Py_XDECREF(done);
  Py_XDECREF(atexit);
  Py_XDECREF(close);
}

}  // namespace

Gathered::Gathered() { capture_.emplace(answers_); }

// A thread ended by the interpreter's shutdown leaves without the lock:
// its kept events go with it.
Gathered::~Gathered() {
  if (capture_ && PyGILState_Check() == 0) return;
  hand_over();
}

void Gathered::hand_over() {
  if (!capture_) return;
  auto events = capture_->take();
  capture_.reset();
  log::replay(std::move(events));
}

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Trace: return 5;
    case log::Level::Debug: return 10;
    case log::Level::Info: return 20;
    case log::Level::Warn: return 30;
    case log::Level::Error: return 40;
  }
  return 0;
}

void install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  alive = true;
  log::set_sink(forward, is_enabled);
  register_close();
  // A forked child has none of the threads that were inside the passage.
  ::pthread_atfork(nullptr, nullptr, [] { inside.store(0); });
  Py_AtExit(at_exit);
}

}  // namespace tessellon::python::logging

/*
 * Stores the main thread's ident at module setup and compares the calling thread with it when a
 * destructor asks to release the lock.
 */
#include "python/released.h"

#include <pythread.h>

namespace tessellon::python {
namespace {

unsigned long main_thread = 0;  // 0: not known

}  // namespace

void remember_main_thread() {
  PyObject *type, *value, *traceback;
  // Sets any pending error aside, so the check below sees only the conversion's own failure.
  PyErr_Fetch(&type, &value, &traceback);
  if (PyObject* threading = PyImport_ImportModule("threading")) {
    if (PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr)) {
      if (PyObject* ident = PyObject_GetAttrString(main, "ident")) {
        const unsigned long read = PyLong_AsUnsignedLong(ident);
        // An ident of None fails with TypeError and leaves main_thread unchanged.
        if (!PyErr_Occurred()) main_thread = read;
        Py_DECREF(ident);
      }
      Py_DECREF(main);
    }
    Py_DECREF(threading);
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

bool may_release_in_destructor() {
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing() != 0;
#else
  const bool finalizing = _Py_IsFinalizing() != 0;
#endif
  // Python's thread idents come from this same function, so the two compare directly.
  return !finalizing && main_thread != 0 && PyThread_get_thread_ident() == main_thread;
}

}  // namespace tessellon::python

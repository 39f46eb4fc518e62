// Included ahead of every source of a build with TESSELLON_GCC11_RUNTIME.
// GCC 12's libstdc++ gave std::condition_variable::wait(unique_lock&) a new
// symbol version (GLIBCXX_3.4.30), the only one the project calls beyond
// GCC 11's libstdc++ (GLIBCXX_3.4.29). Its earlier version, still exported,
// differs only in being noexcept, which matters only to a thread cancelled
// while it waits, and no thread here is ever cancelled. Binding calls to it
// lets the binaries run with the C++ runtime of GCC 11 too.
__asm__(".symver _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE,"
        "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE@GLIBCXX_3.4.11");

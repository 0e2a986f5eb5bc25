#include "foreign/helper/startup.hpp"

#ifdef KX_HELPER_NO_LEAK_CHECK
// The leak checker needs the process file system, which the sandbox closes.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main() { return foreign::helper::main(); }

// A tiny run-time module for the loader's tests.
extern "C" __attribute__((visibility("default"))) int zorv_probe_answer() { return 42; }

// AddressSanitizer's defaults for the test programs and fuzz targets, compiled in so that they hold
// however the program is started (CTest, a shell, a debugger); ASAN_OPTIONS can still change any
// of them by name. A returned function's locals stay poisoned on the sanitizer's fake stack, so a
// use of their addresses afterwards is reported (frames up to 64 KiB: larger ones live on the real
// stack, where nothing is caught).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:detect_leaks=1:strict_string_checks=1";
}

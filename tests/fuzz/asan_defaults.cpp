// AddressSanitizer's settings of every fuzz target. It keeps freed memory
// aside to catch late uses, 256 MiB by default, and that memory counts in the
// resident size libFuzzer's -rss_limit_mb watches: a small quarantine leaves
// the limit to what the code under test holds. ASAN_OPTIONS still overrides.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

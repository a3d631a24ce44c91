// Leak checking needs ptrace, which CI containers may forbid; out-of-bounds access and undefined behaviour on
// hostile datagrams are what this program is run under the sanitizers for.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

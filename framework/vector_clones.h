// Marks a loop-heavy function for a second, AVX2 build chosen when the program loads. Both
// builds give the same bits: the loops are kept free of reassociation and fused arithmetic.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SYNTH_THREAD_SANITIZER 1
#endif
#elif defined(__SANITIZE_THREAD__)
#define SYNTH_THREAD_SANITIZER 1
#endif

// The loader picks the build through a resolver that runs before ThreadSanitizer is set up,
// and an instrumented resolver crashes; those builds keep the baseline only. Windows programs
// have no such resolver at all.
#if defined(__x86_64__) && !defined(SYNTH_THREAD_SANITIZER) && !defined(_WIN32)
#define WITH_AVX2_CLONE [[gnu::target_clones("avx2", "default")]]
#else
#define WITH_AVX2_CLONE
#endif

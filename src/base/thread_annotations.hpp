// Clang thread-safety attributes. Under clang with -Wthread-safety (the `tsa` preset) the
// compiler proves that every GUARDED_BY field is touched only with its mutex held and that
// every REQUIRES function is called with it held; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define TW_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TW_THREAD_ATTRIBUTE(x)
#endif

// On a type: instances are locks (capabilities) the analysis tracks.
#define CAPABILITY(name) TW_THREAD_ATTRIBUTE(capability(name))
// On an RAII type whose constructor acquires and destructor releases.
#define SCOPED_CAPABILITY TW_THREAD_ATTRIBUTE(scoped_lockable)

// On a field: read or written only with the given mutex held (shared suffices to read).
#define GUARDED_BY(x) TW_THREAD_ATTRIBUTE(guarded_by(x))
// On a pointer field: what it points to is guarded; the pointer itself is not.
#define PT_GUARDED_BY(x) TW_THREAD_ATTRIBUTE(pt_guarded_by(x))

// On a function: the caller must hold the mutex (exclusively / at least shared).
#define REQUIRES(...) TW_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TW_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the mutex (the function takes it itself).
#define EXCLUDES(...) TW_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// On a function: it acquires / releases the mutex (no argument: `this`).
#define ACQUIRE(...) TW_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TW_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TW_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TW_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TW_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
// On a function: after it returns the analysis assumes the mutex is held.
#define ASSERT_CAPABILITY(x) TW_THREAD_ATTRIBUTE(assert_capability(x))

// On a function the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS TW_THREAD_ATTRIBUTE(no_thread_safety_analysis)

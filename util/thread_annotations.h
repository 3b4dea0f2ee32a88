// Locking rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) reads these; other compilers see nothing.
#ifndef SIEVEDISC_UTIL_THREAD_ANNOTATIONS_H_
#define SIEVEDISC_UTIL_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define SIEVEDISC_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
// Expands to nothing, so the argument never reaches the compiler.
#define SIEVEDISC_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) SIEVEDISC_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY SIEVEDISC_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) SIEVEDISC_THREAD_ATTRIBUTE(guarded_by(x))
// Guards what the pointer points to, not the pointer itself.
#define PT_GUARDED_BY(x) SIEVEDISC_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller must already hold the capability, and still holds it afterwards.
#define REQUIRES(...) \
  SIEVEDISC_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// Without an argument it means the object itself, as in Mutex::lock().
#define ACQUIRE(...) SIEVEDISC_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SIEVEDISC_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The caller must not hold the capability, for instance because the function locks it.
#define EXCLUDES(...) SIEVEDISC_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) SIEVEDISC_THREAD_ATTRIBUTE(assert_capability(x))

#endif  // SIEVEDISC_UTIL_THREAD_ANNOTATIONS_H_

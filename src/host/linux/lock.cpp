#include <pthread.h>

#include "host/host.h"

// A Lock is a default pthread mutex: glibc's initialiser for one is all zero
// bytes, so zero-filled storage is already an unlocked mutex.
namespace marlit::os {

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(Lock));

pthread_mutex_t *mutex_of(Lock *lock) { return reinterpret_cast<pthread_mutex_t *>(lock->storage.data()); }

}  // namespace

// A default mutex cannot fail to lock or unlock when used as a scope guard.
void AcquireLock(Lock *lock) { (void)::pthread_mutex_lock(mutex_of(lock)); }

void ReleaseLock(Lock *lock) { (void)::pthread_mutex_unlock(mutex_of(lock)); }

}  // namespace marlit::os

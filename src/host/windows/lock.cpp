#include "host/windows/win32.h"

// A Lock is a slim reader/writer lock taken exclusively: SRWLOCK_INIT is all
// zero bits, so zero-filled storage is already an unlocked lock.
namespace marlit::os {

namespace {

static_assert(sizeof(SRWLOCK) <= sizeof(Lock::storage));
static_assert(alignof(SRWLOCK) <= alignof(Lock));

SRWLOCK *srw_of(Lock *lock) { return reinterpret_cast<SRWLOCK *>(lock->storage.data()); }

}  // namespace

void AcquireLock(Lock *lock) { ::AcquireSRWLockExclusive(srw_of(lock)); }

void ReleaseLock(Lock *lock) { ::ReleaseSRWLockExclusive(srw_of(lock)); }

}  // namespace marlit::os

// System locks and the scopes of holding them: an SRWLOCK shared or exclusive, a
// critical section. A lock is released when its scope ends, on every path.
#pragma once

#include <windows.h>

namespace common {

class SrwSharedGuard {
public:
    explicit SrwSharedGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockShared(&m_lock); }
    ~SrwSharedGuard() { ::ReleaseSRWLockShared(&m_lock); }
    SrwSharedGuard(const SrwSharedGuard&) = delete;
    SrwSharedGuard& operator=(const SrwSharedGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

class SrwExclusiveGuard {
public:
    explicit SrwExclusiveGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
    ~SrwExclusiveGuard() { ::ReleaseSRWLockExclusive(&m_lock); }
    SrwExclusiveGuard(const SrwExclusiveGuard&) = delete;
    SrwExclusiveGuard& operator=(const SrwExclusiveGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

// A critical section for the life of the object.
class CriticalSection {
public:
    CriticalSection() noexcept { ::InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { ::DeleteCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() noexcept { ::EnterCriticalSection(&m_cs); }
    void Leave() noexcept { ::LeaveCriticalSection(&m_cs); }
    CRITICAL_SECTION& get() noexcept { return m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& cs) noexcept : m_cs(cs) { ::EnterCriticalSection(&m_cs); }
    explicit CriticalSectionGuard(CriticalSection& cs) noexcept : CriticalSectionGuard(cs.get()) {}
    ~CriticalSectionGuard() { ::LeaveCriticalSection(&m_cs); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

}  // namespace common

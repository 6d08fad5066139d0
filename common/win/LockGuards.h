// Scopes of holding a system lock: an SRWLOCK shared or exclusive, a critical
// section. The lock is released when the scope ends, on every path.
#pragma once

#include <windows.h>

namespace common {

class SrwSharedGuard
{
public:
    explicit SrwSharedGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockShared(&m_lock); }
    ~SrwSharedGuard() { ::ReleaseSRWLockShared(&m_lock); }
    SrwSharedGuard(const SrwSharedGuard&) = delete;
    SrwSharedGuard& operator=(const SrwSharedGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

class SrwExclusiveGuard
{
public:
    explicit SrwExclusiveGuard(SRWLOCK& lock) noexcept : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
    ~SrwExclusiveGuard() { ::ReleaseSRWLockExclusive(&m_lock); }
    SrwExclusiveGuard(const SrwExclusiveGuard&) = delete;
    SrwExclusiveGuard& operator=(const SrwExclusiveGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

class CriticalSectionGuard
{
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& cs) noexcept : m_cs(cs) { ::EnterCriticalSection(&m_cs); }
    ~CriticalSectionGuard() { ::LeaveCriticalSection(&m_cs); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

}  // namespace common

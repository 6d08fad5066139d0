// Small owners for the OS objects of the bus.
#pragma once

#include <windows.h>

namespace ruvo {

// Reader/writer lock guard on an SRWLOCK.
class CSharedGuard
{
public:
    explicit CSharedGuard(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockShared(&m_lock); }
    ~CSharedGuard() { ReleaseSRWLockShared(&m_lock); }
    CSharedGuard(const CSharedGuard&) = delete;
    CSharedGuard& operator=(const CSharedGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

class CExclusiveGuard
{
public:
    explicit CExclusiveGuard(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
    ~CExclusiveGuard() { ReleaseSRWLockExclusive(&m_lock); }
    CExclusiveGuard(const CExclusiveGuard&) = delete;
    CExclusiveGuard& operator=(const CExclusiveGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

class CCriticalSectionGuard
{
public:
    explicit CCriticalSectionGuard(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~CCriticalSectionGuard() { LeaveCriticalSection(&m_cs); }
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

// The module handle of this library, for its window classes.
HINSTANCE ModuleInstance();

// The window classes of this library.
constexpr char kEmbedWndClass[] = "RUVOCommandHandlerEmbedWnd";
constexpr char kTimerWndClass[] = "RUVOTimerWnd";

// Registers a plain window class of this library; 0 when that fails.
ATOM RegisterWindowClass(const char* pszClassName, WNDPROC pfnWndProc);

// Removes this library's window classes, so that it can be loaded again: a
// class stays registered for the module's address after the module is gone.
void UnregisterWindowClasses();

// Compares two byte strings, folding A-Z only.
bool EqualNoCase(const char* pszA, const char* pszB);

}  // namespace ruvo

// CPLCallback: turns the progress of a long operation into "cb_notify" records
// posted to a handler, and lets that handler cancel it through an event.
// Also a bind-status callback, so URL downloads report through it.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string>

#include "OxRUVODefs.h"

// Declares a progress reporter that is also a COM IBindStatusCallback, so one object can be passed
// to URL binding calls as well as driven directly. The COM methods form the binding side.
// StartProgress, the range, message and progress setters, and EndProgress form the reporting side,
// and the protected NoticeProgress, PostRecord and IsSignalled back them. m_pRoot and the two
// low/high pairs hold the nesting state used with GetSubCallback, and m_hTerminate is the handle
// GetTerminateHandle returns as void*.
class OXRUVO_API CPLCallback : public IBindStatusCallback {
public:
    CPLCallback();
    // Not explicit, so an int converts to a CPLCallback implicitly wherever one is expected.
    CPLCallback(int);
    // The copy constructor and copy assignment take a non-const reference, so a const CPLCallback
    // cannot be copied.
    CPLCallback(CPLCallback& other);
    CPLCallback& operator=(int);
    CPLCallback& operator=(CPLCallback& other);
    virtual ~CPLCallback();

    // IBindStatusCallback
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnStartBinding(DWORD dwReserved, IBinding* pib) override;
    STDMETHODIMP GetPriority(LONG* pnPriority) override;
    STDMETHODIMP OnLowResource(DWORD reserved) override;
    STDMETHODIMP OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR szStatusText) override;
    STDMETHODIMP OnStopBinding(HRESULT hresult, LPCWSTR szError) override;
    STDMETHODIMP GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) override;
    STDMETHODIMP OnDataAvailable(DWORD grfBSCF, DWORD dwSize, FORMATETC* pformatetc, STGMEDIUM* pstgmed) override;
    STDMETHODIMP OnObjectAvailable(REFIID riid, IUnknown* punk) override;

    void StartProgress(const char* pszNameFrom, const char* pszNameTo, const char* pszMessage);
    bool SetRange(DWORD dwLow, DWORD dwHigh, const char* pszMessage);
    bool ClearRange();
    bool SetMessage(const char* pszMessage);
    bool SetProgress(DWORD dwPos, DWORD dwTotal, const char* pszMessage);
    bool SetProgress(DWORD dwPercent, const char* pszMessage);
    void EndProgress(int nError, const char* pszMessage);
    void EndProgress();
    CPLCallback GetSubCallback(DWORD dwLow, DWORD dwHigh);
    bool IsSubCallback();
    bool IsActiveCallback();
    bool IsTerminated();
    void* GetTerminateHandle();

protected:
    bool NoticeProgress(int nPercent, bool bForce);
    void PostRecord(int nStatus);
    bool IsSignalled() const;

    CPLCallback* m_pRoot;
    std::string m_strNameFrom;
    std::string m_strNameTo;
    DWORD m_dwRangeLow;
    DWORD m_dwRangeHigh;
    DWORD m_dwSubLow;
    DWORD m_dwSubHigh;
    int m_nLastPercent;
    HANDLE m_hTerminate;
    bool m_bEnded;
    int m_nError;
    std::string m_strMessage;
};

// A process attribute list that lets a started child inherit exactly one handle
// (CreateProcess with EXTENDED_STARTUPINFO_PRESENT), deleted when it goes.
#pragma once

#include <windows.h>

#include <vector>

namespace common {

// Owns a process attribute list that lets the child inherit exactly one handle.
class InheritOnly {
public:
    explicit InheritOnly(HANDLE handle) : m_handle(handle)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        m_initialized = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &m_handle, sizeof(m_handle), nullptr,
                                      nullptr))
            m_list = list;
    }
    ~InheritOnly()
    {
        if (m_initialized)
            DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data()));
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    // Null when the system cannot restrict inheritance; then every inheritable
    // handle goes to the child, as with a plain start.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    HANDLE m_handle;
    std::vector<unsigned char> m_storage;
    bool m_initialized = false;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace common

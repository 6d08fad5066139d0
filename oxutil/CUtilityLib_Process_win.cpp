// Processes and named shared memory.
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/text/DebugTrace.h"
#include "common/win/InheritOnly.h"
#include "common/win/UniqueAny.h"

namespace {

// The blocks this process created, by name: the view must be unmapped before
// its mapping handle is closed, so the view is declared last.
struct SharedBlock {
    common::UniqueHandle mapping;
    common::UniqueMappedView view;
};

class SharedBlockRegistry {
public:
    static SharedBlockRegistry& Instance()
    {
        static SharedBlockRegistry s_registry;
        return s_registry;
    }
    // False when this process already holds a block of that name.
    bool Add(const std::string& name, SharedBlock block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.emplace(name, std::move(block)).second;
    }
    // The block leaves the registry under the lock and is released outside it.
    SharedBlock Remove(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_blocks.find(name);
        if (found == m_blocks.end())
            return SharedBlock();
        SharedBlock block = std::move(found->second);
        m_blocks.erase(found);
        return block;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, SharedBlock> m_blocks;
};

// A job that ends its processes when its last handle closes: when this process
// ends, however it ends, a child it waits for ends with it.
class ChildJob {
public:
    ChildJob() : m_job(::CreateJobObjectA(nullptr, nullptr))
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (m_job &&
            !::SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            m_job.reset();
    }
    // False where the system refuses (a job inside a job before Windows 8); the
    // child then runs on its own and is ended through its process handle alone.
    bool Assign(HANDLE process)
    {
        m_bAssigned = m_job && ::AssignProcessToJobObject(m_job.get(), process);
        return m_bAssigned;
    }
    // Ends the child and whatever it started.
    void Terminate(HANDLE process)
    {
        if (!m_bAssigned || !::TerminateJobObject(m_job.get(), 1))
            ::TerminateProcess(process, 1);
    }

private:
    common::UniqueHandle m_job;
    bool m_bAssigned = false;
};

// Waits for the child to end within the time; an overrun ends it and is reported.
bool WaitForChild(HANDLE process, ChildJob& job, unsigned long timeoutMs, const std::string& commandLine)
{
    const DWORD waited = ::WaitForSingleObject(process, timeoutMs);
    if (waited == WAIT_OBJECT_0)
        return true;
    DebugTrace("CreateProcessA >> %s after %lu ms, ended: %.300s",
               waited == WAIT_TIMEOUT ? "still running" : "wait failed", timeoutMs, commandLine.c_str());
    job.Terminate(process);
    // Ending is asynchronous; the caller may read the output file next.
    ::WaitForSingleObject(process, 5000);
    return false;
}

}  // namespace

int CUtilityLib::CreateProcessA(const std::string& commandLine, int nShow, int bWait, unsigned long* pExitCode,
                                const char* outputFile, unsigned long nTimeoutMs)
{
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = static_cast<WORD>(nShow);

    common::UniqueFile output;
    if (outputFile) {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        output.reset(CreateFileA(outputFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output)
            return 0;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = output.get();
        startup.StartupInfo.hStdError = output.get();
    }
    std::optional<common::InheritOnly> inheritOnly;
    DWORD flags = 0;
    if (output) {
        inheritOnly.emplace(output.get());
        if (inheritOnly->get()) {
            startup.StartupInfo.cb = sizeof(startup);
            startup.lpAttributeList = inheritOnly->get();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }

    // A child that is waited for starts suspended, so it is inside its job before
    // it can start anything of its own.
    if (bWait)
        flags |= CREATE_SUSPENDED;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, output ? TRUE : FALSE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info))
        return 0;
    const common::UniqueHandle process(info.hProcess);
    const common::UniqueHandle thread(info.hThread);
    if (!bWait)
        return 1;

    ChildJob job;
    job.Assign(process.get());
    ::ResumeThread(thread.get());
    if (!WaitForChild(process.get(), job, nTimeoutMs, commandLine))
        return 0;
    DWORD exitCode = 0;
    if (pExitCode && GetExitCodeProcess(process.get(), &exitCode))
        *pExitCode = exitCode;
    return 1;
}

void* CUtilityLib::CreateSharedMemory(const std::string& name, unsigned long size)
{
    if (name.empty() || size == 0)
        return nullptr;
    SharedBlock block;
    block.mapping.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str()));
    const bool bExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    // A block of that name that someone else made is not ours to use.
    if (!block.mapping || bExisted)
        return nullptr;
    block.view.reset(MapViewOfFile(block.mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
    void* address = block.view.get();
    if (!address || !SharedBlockRegistry::Instance().Add(name, std::move(block)))
        return nullptr;
    return address;
}

void CUtilityLib::CloseSharedMemory(const std::string& name)
{
    SharedBlockRegistry::Instance().Remove(name);
}

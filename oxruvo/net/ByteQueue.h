// A byte queue for a connection's unsent bytes and its unconsumed received
// bytes: append at the back, consume from the front. It holds no memory while
// empty, so idle connections cost nothing; it grows by the needed size plus a
// fixed step, so a stream of small appends reallocates rarely.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace ruvo {

class CByteQueue {
public:
    static constexpr std::size_t kGrowthStep = 163840;

    std::size_t Size() const { return m_nTail - m_nHead; }
    bool Empty() const { return m_nTail == m_nHead; }
    char* Data() { return m_pBuffer.get() + m_nHead; }
    std::size_t Capacity() const { return m_nCapacity; }

    // False (and the queue unchanged) when memory runs out.
    bool Append(const char* pData, std::size_t nCount)
    {
        char* pTail = PrepareTail(nCount);
        if (!pTail)
            return nCount == 0;
        std::memcpy(pTail, pData, nCount);
        m_nTail += nCount;
        return true;
    }

    // Room for nCount more bytes at the back; null when memory runs out.
    // CommitTail makes the bytes written there part of the queue.
    char* PrepareTail(std::size_t nCount)
    {
        if (nCount == 0)
            return nullptr;
        if (m_nCapacity - m_nTail < nCount) {
            if (m_nCapacity - Size() >= nCount && m_nHead >= Size()) {
                // Enough room once the bytes move to the front, and the move is cheap.
                Compact();
            } else if (!Grow(nCount)) {
                return nullptr;
            }
        }
        return m_pBuffer.get() + m_nTail;
    }
    void CommitTail(std::size_t nCount) { m_nTail += nCount; }

    // Removes bytes from the front; consuming everything frees the memory.
    void Consume(std::size_t nCount)
    {
        if (nCount >= Size()) {
            Clear();
            return;
        }
        m_nHead += nCount;
    }

    void Clear()
    {
        m_pBuffer.reset();
        m_nCapacity = m_nHead = m_nTail = 0;
    }

private:
    void Compact()
    {
        const std::size_t nSize = Size();
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nHead, nSize);
        m_nHead = 0;
        m_nTail = nSize;
    }

    bool Grow(std::size_t nCount)
    {
        const std::size_t nSize = Size();
        const std::size_t nNewCapacity = m_nCapacity + nCount + kGrowthStep;
        std::unique_ptr<char[]> pNew(new (std::nothrow) char[nNewCapacity]);
        if (!pNew)
            return false;
        if (nSize)
            std::memcpy(pNew.get(), m_pBuffer.get() + m_nHead, nSize);
        m_pBuffer = std::move(pNew);
        m_nCapacity = nNewCapacity;
        m_nHead = 0;
        m_nTail = nSize;
        return true;
    }

    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nCapacity = 0;
    std::size_t m_nHead = 0;
    std::size_t m_nTail = 0;
};

}  // namespace ruvo

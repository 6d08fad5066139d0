// Write+parse round trips of the record against memcpy of the same bytes.
//
// Natively this is a Google Benchmark program; in the Windows build it brings
// its own timing loop. Each case prints records/s and bytes/s; the memcpy cases
// move the same number of bytes, so the ratio is bandwidth against a plain copy.
//
// Two floors put the ratio in perspective. A round trip cannot beat two copies
// of the bytes: the writer copies the items into a new packet, the reader
// copies the packet into its own items ("two copies", one memcpy each). And a
// record whose items each own their buffer copies item by item, one short
// memcpy per item on either side, which runs well below the bandwidth of one
// long memcpy ("item copies", bulk record only).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CRUVOParser.h"

namespace {

void FillCommand(CRUVOParser& rec)
{
    rec.SetHeader("maindlg", "dlgwait", "showtext");
    rec.SetString("text", "Collecting drives");
    rec.SetInt("step", 3);
}

void FillBulk(CRUVOParser& rec)
{
    static const std::string block(1024, 'x');
    rec.SetHeader("reporter", "collector", "bulk");
    for (int i = 0; i < 16; ++i)
        rec.SetData(i, block.data(), static_cast<int>(block.size()));
}

struct RoundTrip {
    CRUVOParser writer;
    CRUVOParser reader;
    std::vector<char> buffer;
    std::size_t nBytes = 0;

    explicit RoundTrip(void (*fill)(CRUVOParser&))
    {
        fill(writer);
        int n = 0;
        char* p = writer.newGetPacketData(n);
        writer.deletePacketData(p);
        nBytes = static_cast<std::size_t>(n);
        buffer.resize(nBytes + 64);
    }

    // One message on the wire: the sender writes its record, the receiver
    // parses it.
    int Once()
    {
        int n = 0;
        char* p = writer.newGetPacketData(n);
        const int r = reader.SetPacketData(p, n);
        writer.deletePacketData(p);
        return r;
    }
};

// The least a round trip must move: items to packet, packet to items.
struct TwoCopies {
    std::vector<char> items, packet, received;
    explicit TwoCopies(std::size_t n) : items(n, 'y'), packet(n), received(n) {}
    char Once()
    {
        std::memcpy(packet.data(), items.data(), items.size());
        std::memcpy(received.data(), packet.data(), packet.size());
        return received[received.size() / 2];
    }
};

// What the bulk round trip must do as long as every item owns its buffer: a new
// packet, each item copied in, each item copied out into its own string.
struct ItemCopies {
    static constexpr int kItems = 16;
    static constexpr std::size_t kItemSize = 1024;
    std::vector<std::string> items, received;
    std::size_t nPacket;
    explicit ItemCopies(std::size_t nPacketBytes)
        : items(kItems, std::string(kItemSize, 'y')), received(kItems), nPacket(nPacketBytes)
    {
    }
    char Once()
    {
        char* pPacket = new char[nPacket];
        char* p = pPacket;
        for (const std::string& item : items) {
            std::memcpy(p, item.data(), item.size());
            p += item.size();
        }
        p = pPacket;
        for (std::string& item : received) {
            item.assign(p, kItemSize);
            p += kItemSize;
        }
        const char ch = received[kItems / 2][kItemSize / 2];
        delete[] pPacket;
        return ch;
    }
};

}  // namespace

#if defined(_WIN32)

namespace {

template <typename F>
double RunsPerSecond(F&& f)
{
    using Clock = std::chrono::steady_clock;
    long long nRuns = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 1000; ++i)
            f();
        nRuns += 1000;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(700));
    return static_cast<double>(nRuns) / std::chrono::duration<double>(now - start).count();
}

void Report(const char* pszName, void (*fill)(CRUVOParser&), bool bItemFloor)
{
    RoundTrip trip(fill);
    std::vector<char> src(trip.nBytes, 'y'), dst(trip.nBytes);
    volatile int sink = 0;
    const double recordRate = RunsPerSecond([&] { sink += trip.Once(); });
    const double copyRate = RunsPerSecond([&] {
        std::memcpy(dst.data(), src.data(), src.size());
        sink += dst[src.size() / 2];
    });
    TwoCopies two(trip.nBytes);
    const double twoRate = RunsPerSecond([&] { sink += two.Once(); });
    std::printf("%-8s %6zu bytes  write+parse %10.0f records/s %8.1f MB/s   memcpy %8.1f MB/s   ratio %.2f"
                "   (floors: two copies %.2f",
                pszName, trip.nBytes, recordRate, recordRate * trip.nBytes / 1e6, copyRate * trip.nBytes / 1e6,
                recordRate / copyRate, twoRate / copyRate);
    if (bItemFloor) {
        ItemCopies items(trip.nBytes);
        const double itemRate = RunsPerSecond([&] { sink += items.Once(); });
        std::printf(", item copies %.2f", itemRate / copyRate);
    }
    std::printf(")\n");
}

}  // namespace

int main()
{
    Report("command", FillCommand, false);
    Report("bulk", FillBulk, true);
    return 0;
}

#else

#include <benchmark/benchmark.h>

namespace {

void RecordRoundTrip(benchmark::State& state, void (*fill)(CRUVOParser&))
{
    RoundTrip trip(fill);
    for (auto _ : state)
        benchmark::DoNotOptimize(trip.Once());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trip.nBytes));
}

void MemcpySameBytes(benchmark::State& state, void (*fill)(CRUVOParser&))
{
    RoundTrip trip(fill);
    std::vector<char> src(trip.nBytes, 'y'), dst(trip.nBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trip.nBytes));
}

void TwoCopiesSameBytes(benchmark::State& state, void (*fill)(CRUVOParser&))
{
    RoundTrip trip(fill);
    TwoCopies two(trip.nBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(two.Once());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trip.nBytes));
}

void ItemCopiesSameBytes(benchmark::State& state, void (*fill)(CRUVOParser&))
{
    RoundTrip trip(fill);
    ItemCopies items(trip.nBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(items.Once());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trip.nBytes));
}

BENCHMARK_CAPTURE(RecordRoundTrip, command, FillCommand);
BENCHMARK_CAPTURE(MemcpySameBytes, command, FillCommand);
BENCHMARK_CAPTURE(RecordRoundTrip, bulk, FillBulk);
BENCHMARK_CAPTURE(MemcpySameBytes, bulk, FillBulk);
BENCHMARK_CAPTURE(TwoCopiesSameBytes, bulk, FillBulk);
BENCHMARK_CAPTURE(ItemCopiesSameBytes, bulk, FillBulk);

}  // namespace

BENCHMARK_MAIN();

#endif

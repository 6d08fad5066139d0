#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "korvane/report/TokenFormats.h"

namespace {

// A fixed local offset, in minutes east of UTC.
tokenformats::LocalOffsetFunction Zone(int minutes)
{
    return [minutes](int64_t, int& offset) {
        offset = minutes;
        return true;
    };
}

const int64_t k2026July1 = 1782864000;  // 2026-07-01 00:00 UTC

// The C runtime's time zone for the life of the object, restored afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_bHadOld = old != nullptr;
        if (m_bHadOld)
            m_old = old;
        Set(tz);
    }
    ~TimeZoneScope() { Set(m_bHadOld ? m_old.c_str() : nullptr); }

private:
    static void Set(const char* tz)
    {
#ifdef _WIN32
        _putenv((std::string("TZ=") + (tz ? tz : "")).c_str());
        _tzset();
#else
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    bool m_bHadOld = false;
    std::string m_old;
};

}  // namespace

TEST(WmiDateTime, ShowsTheInstantInLocalTime)
{
    // A zone that moves from +540 to +600 at the start of July 2026 UTC: each value
    // is shown with the offset of its own instant.
    const auto shifting = [](int64_t utc, int& offset) {
        offset = utc >= k2026July1 ? 600 : 540;
        return true;
    };
    const auto failing = [](int64_t, int&) { return false; };
    const struct {
        const char* value;
        tokenformats::LocalOffsetFunction zone;
        const char* shown;
    } cases[] = {
        {"20261211093000.000000+540", Zone(540), "2026-12-11 09:30"},
        {"20261211093000.000000+540", Zone(0), "2026-12-11 00:30"},
        {"20261211003000.000000+000", Zone(540), "2026-12-11 09:30"},
        {"20261211093000.000000+540", Zone(-300), "2026-12-10 19:30"},
        // Seconds and fractions are dropped, not rounded up.
        {"20240229235959.999999-300", Zone(-300), "2024-02-29 23:59"},
        {"20240301000000.000000+000", Zone(-300), "2024-02-29 19:00"},
        {"20261231200000.000000+000", Zone(540), "2027-01-01 05:00"},
        {"19991231235900.000000+000", Zone(60), "2000-01-01 00:59"},
        {"20261211093000.******+540", Zone(540), "2026-12-11 09:30"},
        {"20260630235900.000000+000", shifting, "2026-07-01 08:59"},
        {"20260701000000.000000+000", shifting, "2026-07-01 10:00"},
        // Without the local zone the clock time is shown as written.
        {"20261211093000.000000+540", failing, "2026-12-11 09:30"},
        {"20261211093000.000000+540", nullptr, "2026-12-11 09:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenformats::WmiDateTime(c.value, c.zone), c.shown) << c.value;
}

TEST(WmiDateTime, AnythingButADateTimeIsMissing)
{
    const char* const values[] = {
        "",
        "20261211093000",              // no fraction and offset
        "2026121109300.000000+540",    // a digit short
        "20261211093000.000000+54",    // offset cut short
        "20261211093000.000000+5400",  // offset too long
        "20261211093000,000000+540",   // no dot
        "00000001132312.000000:000",   // an interval
        "****1211093000.000000+540",   // wildcards in the date
        "20261311093000.000000+540",   // month 13
        "20260011093000.000000+540",   // month 0
        "20230229093000.000000+540",   // 29 February of a common year
        "20261200093000.000000+540",   // day 0
        "20261211243000.000000+540",   // hour 24
        "20261211096000.000000+540",   // minute 60
        "20261211093000.00a000+540",   // a letter in the fraction
        " 20261211093000.000000+540",  // a leading blank
    };
    for (const char* value : values)
        EXPECT_EQ(tokenformats::WmiDateTime(value, Zone(540)), "-") << value;
}

TEST(WmiDateTime, LocalZoneIsTheComputers)
{
    int offset = 12345;
    {
        TimeZoneScope korea("KST-9");
        ASSERT_TRUE(tokenformats::SystemLocalOffset(k2026July1, offset));
        EXPECT_EQ(offset, 540);
        EXPECT_EQ(tokenformats::WmiDateTime("20261211003000.000000+000", tokenformats::SystemLocalOffset),
                  "2026-12-11 09:30");
    }
    {
        TimeZoneScope newYork("EST5");
        ASSERT_TRUE(tokenformats::SystemLocalOffset(k2026July1, offset));
        EXPECT_EQ(offset, -300);
    }
}

TEST(SizeInUnit, RoundsToTenthsOfOneUnit)
{
    const struct {
        uint64_t count;
        unsigned inputShift, unitShift;
        const char* unit;
        const char* shown;
    } cases[] = {
        {0, 0, 20, "MB", "0.0 MB"},
        {52428, 0, 20, "MB", "0.0 MB"},  // 0.04999 MB
        {52429, 0, 20, "MB", "0.1 MB"},  // 0.05000 MB
        {30961664, 0, 20, "MB", "29.5 MB"},
        {1073741823, 0, 20, "MB", "1,024.0 MB"},
        {25276014592ULL, 0, 30, "GB", "23.5 GB"},
        // A drive's used and free parts add up to its total.
        {270553174016ULL, 0, 30, "GB", "252.0 GB"},
        {196942155776ULL, 0, 30, "GB", "183.4 GB"},
        {73611018240ULL, 0, 30, "GB", "68.6 GB"},
        {2000381018112ULL, 0, 30, "GB", "1,863.0 GB"},
        {UINT64_MAX, 0, 30, "GB", "17,179,869,184.0 GB"},
        {1024, 10, 20, "MB", "1.0 MB"},
        {24683608, 10, 30, "GB", "23.5 GB"},
        {UINT64_MAX, 10, 30, "GB", "17,592,186,044,416.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenformats::SizeInUnit(c.count, c.inputShift, c.unitShift, c.unit), c.shown) << c.count;
}

// The display forms (MB, GB, MB.KB, GB.KB, DURATION, WMIDATE, CELSIUS, NUMBER, TEXT,
// LIST) and EACH, as a template uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text/Utf8Text.h"
#include "korvane/report/tests/TypeFileFixture.h"

namespace {

// "일", "시간", "분", "초", "°C" and "로컬 디스크" in code page 949.
// The units in the system's code page (949 under Wine, where the CodePageText
// tests check those bytes).
const std::string kDay = utf8::ToAnsi("일"), kHour = utf8::ToAnsi("시간"), kMinute = utf8::ToAnsi("분"),
                  kSecond = utf8::ToAnsi("초");
const std::string kDegrees = utf8::ToAnsi("°C");
const std::string kLocalDisk = "\xb7\xce\xc4\xc3 \xb5\xf0\xbd\xba\xc5\xa9";

class DisplayTest : public TypeFileFixture {};

// Object blocks of visible pieces over the list P.
class EachTest : public TypeFileFixture {
protected:
    void SetUp() override
    {
        TypeFileFixture::SetUp();
        WriteTypeFile("[ROWS]\nObject=P\n<{{P\\*\\V}}>\n"
                      "[OUTER]\nObject=O\n({{<EACH>INNER,*}})\n"
                      "[INNER]\nObject=I\n<{{I\\*}}>\n"
                      "[SELF]\nObject=S\n({{<EACH>SELF,none}})\n");
    }
    void List(const std::string& object, const std::vector<std::string>& instances)
    {
        for (std::size_t n = 0; n < instances.size(); ++n) {
            m_table.SetInfo(object + "\\" + std::to_string(n), instances[n]);
            m_table.SetInfo(object + "\\" + instances[n], instances[n]);
            m_table.SetInfo(object + "\\" + instances[n] + "\\V", "v" + instances[n]);
        }
    }
};

}  // namespace

TEST_F(DisplayTest, FormsOfTheValue)
{
    const struct {
        const char* token;
        std::string value;
        std::string shown;
    } cases[] = {
        // One unit, one decimal, rounded: a column of them adds up.
        {"{{<MB>V}}", "30961664", "29.5 MB"},
        {"{{<MB>V}}", "0", "0.0 MB"},
        {"{{<MB>V}}", "52429", "0.1 MB"},
        {"{{<GB>V}}", "270553174016", "252.0 GB"},
        {"{{<GB>V}}", "196942155776", "183.4 GB"},
        {"{{<GB>V}}", "73611018240", "68.6 GB"},
        {"{{<GB>V}}", "2000381018112", "1,863.0 GB"},
        {"{{<GB>V}}", "99999999999999999999", "17,179,869,184.0 GB"},
        {"{{<MB.KB>V}}", "1024", "1.0 MB"},
        {"{{<GB.KB>V}}", "24683608", "23.5 GB"},
        {"{{<gb>V}}", " 1073741824 bytes", "1.0 GB"},
        // Days, hours and minutes from seconds; seconds only below a minute.
        {"{{<DURATION>V}}", "0", "0" + kSecond},
        {"{{<DURATION>V}}", "59", "59" + kSecond},
        {"{{<DURATION>V}}", "60", "1" + kMinute},
        {"{{<DURATION>V}}", "1713", "28" + kMinute},
        {"{{<DURATION>V}}", "3600", "1" + kHour + " 0" + kMinute},
        {"{{<DURATION>V}}", "86399", "23" + kHour + " 59" + kMinute},
        {"{{<DURATION>V}}", "86400", "1" + kDay + " 0" + kHour + " 0" + kMinute},
        {"{{<DURATION>V}}", "274327", "3" + kDay + " 4" + kHour + " 12" + kMinute},
        {"{{<DURATION>V}}", "4294967295", "49,710" + kDay + " 6" + kHour + " 28" + kMinute},
        // Degrees Celsius from tenths of kelvin, halves rounded up.
        {"{{<CELSIUS>V}}", "3132", "40.1 " + kDegrees},
        {"{{<CELSIUS>V}}", "3031", "30.0 " + kDegrees},
        {"{{<CELSIUS>V}}", "2731", "0.0 " + kDegrees},
        {"{{<CELSIUS>V}}", "2725", "-0.6 " + kDegrees},
        {"{{<CELSIUS>V}}", "0", "-273.1 " + kDegrees},
        // Signed numbers, grouped.
        {"{{<NUMBER>V}}", "1234567", "1,234,567"},
        {"{{<NUMBER>V}}", "-1234", "-1,234"},
        {"{{<NUMBER>V}}", "+5", "5"},
        {"{{<NUMBER>V}}", "-0", "0"},
        {"{{<NUMBER>V}}", "  42 units", "42"},
        {"{{<NUMBER>V}}", "99999999999999999999", "18,446,744,073,709,551,615"},
        // Texts without surrounding blanks.
        {"{{<TEXT>V}}", " (C:)", "(C:)"},
        {"{{<TEXT>V}}", "\t" + kLocalDisk + " (C:)\r\n", kLocalDisk + " (C:)"},
        {"{{<TEXT>V}}", "a  b", "a  b"},
        // Comma lists that can wrap.
        {"{{<LIST>V}}", "10.0.0.5,192.168.1.20", "10.0.0.5, 192.168.1.20"},
        {"{{<LIST>V}}", "fe80::1", "fe80::1"},
        {"{{<LIST>V}}", ",a,, b ,", "a, b"},
        // Where there is no value: "-", never a bare unit or a made-up figure.
        {"{{<MB>V}}", "", "-"},
        {"{{<GB>V}}", "n/a", "-"},
        {"{{<GB.KB>V}}", "-5", "-"},
        {"{{<DURATION>V}}", "", "-"},
        {"{{<NUMBER>V}}", "", "-"},
        {"{{<NUMBER>V}}", "- 5", "-"},
        {"{{<NUMBER>V}}", "x1", "-"},
        {"{{<TEXT>V}}", "", "-"},
        {"{{<TEXT>V}}", " \t\r\n", "-"},
        {"{{<WMIDATE>V}}", "", "-"},
        {"{{<CELSIUS>V}}", "", "-"},
        {"{{<CELSIUS>V}}", "99999999999", "-"},
        {"{{<CELSIUS>NOKEY}}", "1", "-"},
        {"{{<WMIDATE>V}}", "00000001132312.000000:000", "-"},
        {"{{<MB>NOKEY}}", "1", "-"},
        {"{{<GB.KB>NOKEY}}", "1", "-"},
        {"{{<DURATION>NOKEY}}", "1", "-"},
        {"{{<WMIDATE>NOKEY}}", "1", "-"},
        {"{{<NUMBER>NOKEY}}", "1", "-"},
        {"{{<TEXT>NOKEY}}", "1", "-"},
        {"{{<LIST>V}}", "", "-"},
        {"{{<LIST>V}}", " , ,", "-"},
        {"{{<LIST>NOKEY}}", "1", "-"},
    };
    for (const auto& c : cases) {
        m_table.SetInfo("V", c.value);
        EXPECT_EQ(m_engine.Expand(c.token), c.shown) << c.token << " of " << c.value;
    }
}

TEST_F(DisplayTest, TextIsEscapedInAPageTheOtherFormsAreOurs)
{
    Set({{"T", " <b>R&D</b> "}, {"L", "a&b,<c>"}, {"N", "1234"}, {"S", "2048"}});
    EXPECT_EQ(m_engine.ExpandHtml("{{<TEXT>T}}|{{<LIST>L}}|{{<NUMBER>N}}|{{<MB>S}}|{{<TEXT>NOKEY}}"),
              "&lt;b&gt;R&amp;D&lt;/b&gt;|a&amp;b, &lt;c&gt;|1,234|0.0 MB|-");
    EXPECT_EQ(m_engine.Expand("{{<TEXT>T}}"), "<b>R&D</b>");
}

TEST_F(EachTest, LeavesTheNamedInstancesOut)
{
    List("P", {"0", "1", "_Total"});
    const struct {
        const char* token;
        const char* shown;
    } cases[] = {
        {"{{<EACH>ROWS,_Total}}", "<v0><v1>"},
        {"{{<EACH>ROWS}}", "<v0><v1><v_Total>"},
        {"{{<EACH>ROWS,0,_Total}}", "<v1>"},
        {"{{<EACH>ROWS,_total}}", "<v0><v1><v_Total>"},  // names match exactly
        {"{{<each>ROWS,1}}", "<v0><v_Total>"},
        {"{{<EACH>NOSECTION,_Total}}", ""},
        {"{{<EACH>}}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_engine.Expand(c.token), c.shown) << c.token;
}

// Inside an object block "*" names the instance to leave out; a comma in that
// instance is part of its name, not a second name.
TEST_F(EachTest, InstanceInsertedIntoTheArgumentIsOneName)
{
    List("I", {"a", "c", "a,c"});
    m_table.SetInfo("O\\0", "a,c");
    m_table.SetInfo("O\\1", "c");
    EXPECT_EQ(m_engine.Expand("{{@OUTER}}"), "(<a><c>)(<a><a,c>)");
}

TEST_F(EachTest, NestsAsDeepAsObjectBlocks)
{
    m_table.SetInfo("S\\0", "s");
    EXPECT_EQ(m_engine.Expand("{{<EACH>SELF,none}}"), "(((((())))))");
    EXPECT_EQ(m_engine.m_nDepth, 0);
}

// The message record: typed items, names, index forms, removal, nesting, return values.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CRUVOParser.h"

namespace {

// Names are case-folded when an item is set and when it is read, so "Count" and "COUNT" reach one
// item, and the packet text below already holds the name lower-cased.
TEST(RUVOParser, ItemNamesIgnoreCaseAndAreStoredLowerCase)
{
    CRUVOParser rec;
    rec.SetInt("Count", 5);
    EXPECT_EQ(5, rec.GetInt("COUNT"));
    EXPECT_EQ(1, rec.GetItemCount());
    // The full packet text of a record with an empty header and one int item, so any change in how
    // names or ints are written shows up here.
    EXPECT_EQ("ruvo:////?count:1=5", rec.GetPacketData());

    // Only A-Z are folded: the bytes of a double-byte Korean name stay as they are.
    const char szKorean[] = "\xC7\xD1\xB1\xDBName";  // "한글Name" in code page 949
    rec.SetString(szKorean, "v");
    // Upper-casing the ASCII tail still finds the item, because only A-Z bytes are folded.
    EXPECT_STREQ("v", rec.GetString("\xC7\xD1\xB1\xDBNAME"));
    // 0xE7 and 0xF1 differ from 0xC7 and 0xD1 only by the 0x20 bit that folding uses for A-Z, so
    // this lookup must miss: the high bytes are compared exactly as stored.
    EXPECT_STREQ("", rec.GetString("\xE7\xF1\xB1\xDBname"));
}

TEST(RUVOParser, SettingTwiceKeepsOnlyTheLastValue)
{
    CRUVOParser rec;
    rec.SetString("a", "first");
    // Setting the same name in another case replaces the string item with an int and leaves one
    // item; GetString then reads the int back as its decimal text.
    rec.SetInt("A", 2);
    EXPECT_EQ(1, rec.GetItemCount());
    EXPECT_STREQ("2", rec.GetString("a"));
}

TEST(RUVOParser, TypedFamiliesRoundTripTheirExtremes)
{
    CRUVOParser rec;
    // Each pass writes and reads the same name, so every write replaces the previous value instead
    // of adding an item.
    for (int v : {0, 1, -1, INT_MAX, INT_MIN}) {
        rec.SetInt("v", v);
        EXPECT_EQ(v, rec.GetInt("v"));
    }
    // 4294967296 is 2^32, one past what 32 bits can hold, so the 64-bit path is exercised above
    // the 32-bit range.
    for (long long v : {0LL, -1LL, LLONG_MAX, LLONG_MIN, 4294967296LL}) {
        rec.SetInt64("v", v);
        EXPECT_EQ(v, rec.GetInt64("v"));
    }
    for (DWORD v : {DWORD(0), DWORD(1), DWORD(0x80000000u), DWORD(0xFFFFFFFFu)}) {
        rec.SetDWORD("v", v);
        EXPECT_EQ(v, rec.GetDWORD("v"));
    }
    for (unsigned long long v : {0ULL, 1ULL, 0x8000000000000000ULL, ULLONG_MAX}) {
        rec.SetDWORD64("v", v);
        EXPECT_EQ(v, rec.GetDWORD64("v"));
    }
    // The text form of the extremes must keep full width: the minimum keeps its sign, and the
    // unsigned maximum is not written as -1.
    rec.SetInt64("v", LLONG_MIN);
    EXPECT_STREQ("-9223372036854775808", rec.GetString("v"));
    rec.SetDWORD64("v", ULLONG_MAX);
    EXPECT_STREQ("18446744073709551615", rec.GetString("v"));
}

TEST(RUVOParser, TextReadsAsTheCLibraryReadsNumbers)
{
    struct Case {
        const char* text;
        int i;
        DWORD dw;
        long long i64;
        unsigned long long u64;
    };
    // Each row is what the C library's strto* family gives with a 32-bit long. Leading blanks and
    // a sign are accepted, and reading stops at the first non-digit ("123abc" gives 123). Text
    // with no digits gives 0, and an out-of-range value saturates. An unsigned read of a negative
    // number is negated modulo 2^32 or 2^64 unless its magnitude already overflows, as
    // "-99999999999" does when read as a DWORD.
    const Case cases[] = {
        {"123abc", 123, 123, 123, 123},
        {"  -7", -7, 0xFFFFFFF9u, -7, 0xFFFFFFFFFFFFFFF9ull},
        {"+42", 42, 42, 42, 42},
        {"abc", 0, 0, 0, 0},
        {"-1", -1, 0xFFFFFFFFu, -1, ULLONG_MAX},
        {"99999999999", INT_MAX, 0xFFFFFFFFu, 99999999999LL, 99999999999ULL},
        {"-99999999999", INT_MIN, 0xFFFFFFFFu, -99999999999LL, static_cast<unsigned long long>(-99999999999LL)},
        {"99999999999999999999999", INT_MAX, 0xFFFFFFFFu, LLONG_MAX, ULLONG_MAX},
    };
    CRUVOParser rec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rec.SetString("n", c.text);
        EXPECT_EQ(c.i, rec.GetInt("n"));
        EXPECT_EQ(c.dw, rec.GetDWORD("n"));
        EXPECT_EQ(c.i64, rec.GetInt64("n"));
        EXPECT_EQ(c.u64, rec.GetDWORD64("n"));
    }
    // SetInt stores -1 as text "-1", and the DWORD read of that text wraps to 2^32 - 1.
    rec.SetInt("n", -1);
    EXPECT_EQ(4294967295u, rec.GetDWORD("n"));
}

TEST(RUVOParser, MissingItemsReadAsDefaults)
{
    CRUVOParser rec;
    int nLength = 99;
    EXPECT_EQ(0, rec.GetInt("x"));
    EXPECT_EQ(0, rec.GetInt64("x"));
    EXPECT_EQ(0u, rec.GetDWORD("x"));
    EXPECT_EQ(0u, rec.GetDWORD64("x"));
    EXPECT_STREQ("", rec.GetString("x"));
    // For a missing item GetData also resets the caller's length, here from 99 to 0.
    EXPECT_STREQ("", rec.GetData("x", nLength));
    EXPECT_EQ(0, nLength);
    // A missing nested record comes back as an empty record rather than an error.
    CRUVOParser nested = rec.GetRUVOParser("x");
    EXPECT_STREQ("", nested.GetNameFrom());
    EXPECT_STREQ("", nested.GetCommand());
    EXPECT_EQ(0, nested.GetItemCount());
}

TEST(RUVOParser, FormatAndIndexFormsNameTheSameItems)
{
    CRUVOParser rec;
    // The format forms expand the printf-style format first and fold case after, so "drive%d_size"
    // and "DRIVE%d_SIZE" with 2 both name "drive2_size".
    rec.SetIntFormat("drive%d_size", 1234, 2);
    EXPECT_EQ(1234, rec.GetIntFormat("DRIVE%d_SIZE", 2));
    EXPECT_EQ(1234, rec.GetInt("drive2_size"));

    // The index forms name the item "#" followed by the number, so index 0, "#0" and "#%d" with 0
    // all reach the same item.
    rec.SetInt(0, 10);
    EXPECT_EQ(10, rec.GetInt("#0"));
    rec.SetString(3, "three");
    EXPECT_STREQ("three", rec.GetString("#3"));
    EXPECT_STREQ("three", rec.GetStringFormat("#%d", 3));
    // "big%s" with "X" gives "bigX", which folds to "bigx".
    rec.SetInt64Format("big%s", -5LL, "X");
    EXPECT_EQ(-5, rec.GetInt64(std::string("bigx").c_str()));
    rec.SetDWORDFormat("d%d", 7u, 1);
    EXPECT_EQ(7u, rec.GetDWORD("D1"));
    rec.SetDWORD64(12, 8ull);
    EXPECT_EQ(8ull, rec.GetDWORD64Format("#%d", 12));
    // "blob%c" with 'Z' gives "blobZ". The read passes "BLOBz" with no arguments, and both names
    // fold to "blobz". The Format read takes its length through a pointer, while GetData takes a
    // reference.
    rec.SetDataFormat("blob%c", "a\0b", 3, 'Z');
    int nLength = 0;
    EXPECT_EQ(0, std::string("a\0b", 3).compare(0, 3, rec.GetDataFormat("BLOBz", &nLength), 3));
    EXPECT_EQ(3, nLength);

    // Removal formats and folds names the same way the setters do, so both items are gone and read
    // as 0.
    rec.DelDataFormat("drive%d_SIZE", 2);
    rec.DelData(0);
    EXPECT_EQ(0, rec.GetInt("drive2_size"));
    EXPECT_EQ(0, rec.GetInt("#0"));

    // A name longer than any stack buffer still works.
    const std::string longName(1000, 'n');
    // The name is the formatted result, all 1000 characters of it.
    rec.SetStringFormat("%s", "long", longName.c_str());
    EXPECT_STREQ("long", rec.GetString(longName.c_str()));
}

TEST(RUVOParser, EmptyOrNullStringRemovesTheItem)
{
    // A null pointer and an empty string both remove the item, even when passed under a different
    // case of its name.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        CRUVOParser rec;
        rec.SetString("s", "x");
        rec.SetString("S", value);
        int nLength = 5;
        EXPECT_STREQ("", rec.GetString("s"));
        // GetData on the removed item sets the length, which started at 5, to 0.
        rec.GetData("s", nLength);
        EXPECT_EQ(0, nLength);
        EXPECT_EQ(0, rec.GetItemCount());
    }
}

TEST(RUVOParser, DataKeepsZeroBytesAndEmptyItemsStayOutOfTheText)
{
    CRUVOParser rec("a", "b", "c");
    const char bytes[] = {'x', '\0', 'y', '\0'};
    // The four bytes include two zeros and must be kept by length, not cut at the first zero.
    rec.SetData("bin", bytes, 4);
    int nLength = 0;
    const char* p = rec.GetData("BIN", nLength);
    ASSERT_EQ(4, nLength);
    EXPECT_EQ(0, std::memcmp(p, bytes, 4));
    EXPECT_EQ('\0', p[4]);  // always terminated

    // GetItemCount counts the zero-length item, but it is not written into the packet text, so the
    // record parsed back has one item where the source has two.
    rec.SetData("empty", "ignored", 0);
    EXPECT_EQ(2, rec.GetItemCount());
    int n = 0;
    // newGetPacketData allocates the packet and reports its length in n. The buffer goes back
    // through the record's deletePacketData once it has been parsed.
    char* pPacket = rec.newGetPacketData(n);
    CRUVOParser back;
    // SetPacketData returns 1 for a packet it parsed.
    EXPECT_EQ(1, back.SetPacketData(pPacket, n));
    rec.deletePacketData(pPacket);
    EXPECT_EQ(1, back.GetItemCount());
    p = back.GetData("bin", nLength);
    ASSERT_EQ(4, nLength);
    EXPECT_EQ(0, std::memcmp(p, bytes, 4));

    // A null source makes an item of that many 0 bytes for the caller to fill.
    rec.SetData("room", nullptr, 3);
    rec.GetData("room", nLength);
    EXPECT_EQ(3, nLength);
}

TEST(RUVOParser, NestedRecordRoundTripsExceptEmptyItems)
{
    CRUVOParser inner("Sender", "Target", "Inner");
    inner.SetReturnString("ok");
    inner.SetInt("n", -3);
    // Zero bytes and the '=' and '?' that also appear in packet text (see the first test) must
    // survive nesting byte for byte.
    inner.SetData("zeros", "\0\0&=?", 5);
    inner.SetData("gone", "", 0);
    CRUVOParser deeper("x", "y", "z");
    deeper.SetString("leaf", "1");
    // This gives two levels of nesting: deeper inside inner, and inner inside outer.
    inner.SetRUVOParser("deeper", &deeper);

    CRUVOParser outer("a", "b", "cmd");
    outer.SetRUVOParser("Inner", &inner);
    outer.SetRUVOParser("kept", nullptr);  // null record: nothing stored
    EXPECT_EQ(1, outer.GetItemCount());

    // The nested header comes back lower-cased, while the return string keeps its case.
    CRUVOParser back = outer.GetRUVOParser("INNER");
    EXPECT_STREQ("sender", back.GetNameFrom());
    EXPECT_STREQ("target", back.GetNameTo());
    EXPECT_STREQ("inner", back.GetCommand());
    EXPECT_STREQ("ok", back.GetReturnString());
    EXPECT_EQ(-3, back.GetInt("n"));
    int nLength = 0;
    EXPECT_EQ(0, std::memcmp("\0\0&=?", back.GetData("zeros", nLength), 5));
    EXPECT_EQ(5, nLength);
    EXPECT_EQ(3, back.GetItemCount());  // "gone" is not carried
    EXPECT_STREQ("1", back.GetRUVOParser("deeper").GetString("leaf"));

    // A record may store itself.
    outer.SetRUVOParser("self", &outer);
    EXPECT_STREQ("cmd", outer.GetRUVOParser("self").GetCommand());
    // A nested record can also be stored under an index and read back through "#%d".
    outer.SetRUVOParser(4, &deeper);
    EXPECT_STREQ("z", outer.GetRUVOParserFormat("#%d", 4).GetCommand());
}

TEST(RUVOParser, HeaderIsLowerCasedButTheReturnValueIsNot)
{
    CRUVOParser rec("Me", "You", "DoIt");
    EXPECT_STREQ("me", rec.GetNameFrom());
    EXPECT_STREQ("you", rec.GetNameTo());
    EXPECT_STREQ("doit", rec.GetCommand());
    rec.SetHeader("A", "B", "CMD");
    EXPECT_STREQ("cmd", rec.GetCommand());
    rec.SetReturnString("MiXeD");
    EXPECT_STREQ("MiXeD", rec.GetReturnString());

    // A null name reads as an empty one, as in the three-text constructor.
    const char* pszNone = nullptr;
    rec.SetHeader(pszNone, "Target", nullptr);
    EXPECT_STREQ("", rec.GetNameFrom());
    EXPECT_STREQ("target", rec.GetNameTo());
    EXPECT_STREQ("", rec.GetCommand());
    EXPECT_STREQ("MiXeD", rec.GetReturnString());

    // The record's own fields may be handed back: sender and target swap.
    rec.SetHeader(rec.GetNameTo(), rec.GetNameFrom(), rec.GetCommand());
    // The arguments point into the record itself, so they must be copied before anything is
    // overwritten: from "" and to "target" become from "target" and to "".
    EXPECT_STREQ("target", rec.GetNameFrom());
    EXPECT_STREQ("", rec.GetNameTo());
}

TEST(RUVOParser, ReturnValues)
{
    CRUVOParser rec("a", "b", "cmd");
    EXPECT_EQ(0, rec.GetReturnInt());
    EXPECT_STREQ("", rec.GetReturnString());
    // SetReturn swaps sender and target and puts '#' in front of the command. It sets no return
    // value, so IsReturnPacket stays 0.
    rec.SetReturn();
    EXPECT_STREQ("b", rec.GetNameFrom());
    EXPECT_STREQ("a", rec.GetNameTo());
    EXPECT_STREQ("#cmd", rec.GetCommand());
    EXPECT_EQ(0, rec.IsReturnPacket());

    // Setting a return value is what makes IsReturnPacket report 1.
    rec.SetReturnInt(-3);
    EXPECT_EQ(-3, rec.GetReturnInt());
    EXPECT_EQ(1, rec.IsReturnPacket());
    // '.' and '?' are dropped from a return string, so "1.5?x" reads back as "15x".
    rec.SetReturnString("1.5?x");
    EXPECT_STREQ("15x", rec.GetReturnString());
    // A null return string clears the return value, and IsReturnPacket goes back to 0.
    rec.SetReturnString(nullptr);
    EXPECT_EQ(0, rec.IsReturnPacket());

    rec.SetReturnInt64(LLONG_MIN);
    EXPECT_EQ(LLONG_MIN, rec.GetReturnInt64());
    rec.SetReturnDWORD(0xFFFFFFFFu);
    EXPECT_EQ(0xFFFFFFFFu, rec.GetReturnDWORD());
    EXPECT_EQ(INT_MAX, rec.GetReturnInt());  // read as atoi reads it: saturated
    rec.SetReturnDWORD64(ULLONG_MAX);
    EXPECT_EQ(ULLONG_MAX, rec.GetReturnDWORD64());
}

TEST(RUVOParser, CopiesAreDeepAndResetEmptiesEverything)
{
    CRUVOParser rec("a", "b", "c");
    rec.SetReturnInt(1);
    for (int i = 0; i < 20; ++i)  // enough items to use the hashed index
        rec.SetInt(i, i * 10);

    // Three ways of copying are checked: the copy constructor, assignment and Clone.
    CRUVOParser copy(rec);
    CRUVOParser assigned;
    assigned = rec;
    CRUVOParser cloned;
    cloned.SetString("old", "gone");
    // Clone replaces the target's contents, so its earlier item "old" must be gone.
    cloned.Clone(&rec);
    // These changes to the source come after copying and must reach none of the three copies.
    rec.SetInt(5, -1);
    rec.DelData(7);
    for (CRUVOParser* p : {&copy, &assigned, &cloned}) {
        EXPECT_STREQ("c", p->GetCommand());
        EXPECT_EQ(1, p->GetReturnInt());
        EXPECT_EQ(20, p->GetItemCount());
        EXPECT_EQ(50, p->GetInt(5));
        EXPECT_EQ(70, p->GetInt(7));
        EXPECT_STREQ("", p->GetString("old"));
    }
    // 20 items minus the removed #7.
    EXPECT_EQ(19, rec.GetItemCount());
    for (int i = 0; i < 20; ++i) {
        if (i != 7) {
            EXPECT_EQ(i == 5 ? -1 : i * 10, rec.GetInt(i)) << i;
        }
    }

    // Reset clears the header, the return value and all items.
    rec.Reset();
    EXPECT_STREQ("", rec.GetNameFrom());
    EXPECT_STREQ("", rec.GetNameTo());
    EXPECT_STREQ("", rec.GetCommand());
    EXPECT_EQ(0, rec.IsReturnPacket());
    EXPECT_EQ(0, rec.GetItemCount());
    EXPECT_EQ(0, rec.GetInt(1));
}

TEST(RUVOParser, RecordMovedFromIsEmptyAndUsable)
{
    for (int nItems : {3, 20}) {  // a small table and one with the hashed index
        CRUVOParser source("a", "b", "c");
        for (int i = 0; i < nItems; ++i)
            source.SetInt(i, i);
        // The move leaves the source with no items, whether its table was small or hashed.
        CRUVOParser moved(std::move(source));
        EXPECT_EQ(nItems, moved.GetItemCount());
        EXPECT_EQ(nItems - 1, moved.GetInt(nItems - 1));

        EXPECT_EQ(0, source.GetItemCount());
        EXPECT_EQ(0, source.GetInt(1));
        // The moved-from record still accepts and finds new items.
        source.SetInt("again", 5);
        EXPECT_EQ(5, source.GetInt("AGAIN"));
        EXPECT_EQ(1, source.GetItemCount());
    }
}

// A value read from a record may go straight back into it, and a pointer to one
// item stays good while other items come and go (ASan watches the reads).
TEST(RUVOParser, AValueMayBeCopiedIntoANewItemWhileTheTableGrows)
{
    CRUVOParser rec;
    const std::string longValue(100, 'L');
    rec.SetString("short", "s");  // small enough to live inside a string object
    rec.SetString("long", longValue.c_str());
    for (int i = 0; i < 40; ++i) {
        // GetString returns a pointer into this record's own table, which grows on every call, so
        // SetStringFormat must copy the value before the table moves. Odd i copies "short" and
        // even i copies "long".
        rec.SetStringFormat("copy%d", rec.GetString(i % 2 ? "short" : "long"), i);
        int n = 0;
        // The same holds for GetData: pData points at the "short" item while a new data%d item is
        // added.
        const char* pData = rec.GetData("short", n);
        rec.SetDataFormat("data%d", pData, n, i);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_STREQ(i % 2 ? "s" : longValue.c_str(), rec.GetStringFormat("copy%d", i)) << i;
        EXPECT_STREQ("s", rec.GetStringFormat("data%d", i)) << i;
    }
}

TEST(RUVOParser, PointersToAnItemSurviveChangesToOtherItems)
{
    struct Case {
        const char* what;
        int nItems;
        std::function<void(CRUVOParser&)> change;
        std::vector<int> changed;  // items the change touches: their pointers may go
    };
    // One case a line, as the table reads best.
    // clang-format off
    const Case cases[] = {
        {"growth of a small table", 3, [](CRUVOParser& r) { for (int i = 10; i < 50; ++i) r.SetInt(i, i); }, {}},
        {"growth past the hashed index", 12, [](CRUVOParser& r) { for (int i = 20; i < 300; ++i) r.SetInt(i, i); }, {}},
        {"removal of the first item", 5, [](CRUVOParser& r) { r.DelData(0); }, {0}},
        {"removal in a hashed table", 12, [](CRUVOParser& r) { r.DelData(2); r.DelData(0); }, {0, 2}},
        {"an empty string removes one", 4, [](CRUVOParser& r) { r.SetString(1, ""); }, {1}},
        {"removal, then a new item", 4, [](CRUVOParser& r) { r.DelData(1); r.SetString("new", "n"); }, {1}},
        {"another item set again", 6, [](CRUVOParser& r) { r.SetString(2, std::string(80, 'x').c_str()); }, {2}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRUVOParser rec;
        std::vector<std::string> values;
        for (int i = 0; i < c.nItems; ++i) {
            // Odd items get short numbers and even items get 40 repeated letters, so both short
            // and long strings are held.
            values.push_back(i % 2 ? std::to_string(i) : std::string(40, static_cast<char>('a' + i)));
            rec.SetString(i, values.back().c_str());
        }
        std::vector<const char*> pointers;
        // The pointers are taken before the change runs.
        for (int i = 0; i < c.nItems; ++i)
            pointers.push_back(rec.GetString(i));
        // After the change, every item outside the case's changed list must still read its
        // original text through its old pointer.
        c.change(rec);
        for (int i = 0; i < c.nItems; ++i) {
            bool bChanged = false;
            for (int n : c.changed)
                bChanged = bChanged || n == i;
            if (!bChanged) {
                EXPECT_STREQ(values[static_cast<std::size_t>(i)].c_str(), pointers[static_cast<std::size_t>(i)]) << i;
            }
        }
    }
}

TEST(RUVOParser, ManyItemsAddAndRemoveConsistently)
{
    CRUVOParser rec;
    // Adds 300 items; names are folded, so "Item%d" and the later "ITEM%d" and "item%d" forms all
    // agree.
    for (int i = 0; i < 300; ++i)
        rec.SetIntFormat("Item%d", i, i);
    // Removing every third item from 0 to 297 takes away 100 of them, which leaves 200, and the
    // removed ones read as 0.
    for (int i = 0; i < 300; i += 3)
        rec.DelDataFormat("ITEM%d", i);
    EXPECT_EQ(200, rec.GetItemCount());
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(i % 3 == 0 ? 0 : i, rec.GetIntFormat("item%d", i)) << i;
}

}  // namespace

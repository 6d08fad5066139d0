// The packet text: exact bytes of the writer, the reader's results, and the
// length-checked reader on truncated and corrupted texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CRUVOParser.h"

namespace {

// Exposes the writer's size estimate.
class CInspectParser : public CRUVOParser {
public:
    using CRUVOParser::CRUVOParser;
    int Estimate() { return _EstimatePacketSize(); }
};

std::string Packet(CRUVOParser& rec)
{
    int n = 0;
    char* p = rec.newGetPacketData(n);
    std::string bytes(p, static_cast<std::size_t>(n));
    rec.deletePacketData(p);
    return bytes;
}

std::string WithNul(const char* text)
{
    return std::string(text, std::strlen(text) + 1);
}

TEST(PacketText, WorkedExamplesAreExactAndParseBack)
{
    CInspectParser show("MainDlg", "DlgWait", "ShowText");
    show.SetString("text", "Hello");
    EXPECT_EQ(WithNul("ruvo://maindlg/dlgwait/showtext?text:5=Hello"), Packet(show));

    CInspectParser reply("dlgwait", "maindlg", "#showtext");
    reply.SetReturnInt(1);
    EXPECT_EQ(WithNul("ruvo://dlgwait/maindlg/#showtext.1?"), Packet(reply));
    EXPECT_EQ(36, reply.Estimate());  // exact for a record with a return value and no items

    CInspectParser two("a", "b", "cmd");
    two.SetString("x", "7");
    two.SetString("name", "abc");
    const std::string twoText = Packet(two);
    EXPECT_TRUE(twoText == WithNul("ruvo://a/b/cmd?x:1=7&name:3=abc") ||
                twoText == WithNul("ruvo://a/b/cmd?name:3=abc&x:1=7"))
        << twoText;
    EXPECT_EQ(32u, twoText.size());

    CInspectParser nested("a", "b", "cmd");
    CRUVOParser inner("c", "d", "e");
    inner.SetString("k", "v");
    nested.SetRUVOParser("inner", &inner);
    EXPECT_EQ(WithNul("ruvo://a/b/cmd?inner:18=ruvo://c/d/e?k:1=v"), Packet(nested));

    struct Case {
        CInspectParser* rec;
        int result;
    };
    for (const Case& c : {Case{&show, 1}, Case{&reply, 0}, Case{&two, 1}, Case{&nested, 1}}) {
        const std::string text = Packet(*c.rec);
        CRUVOParser back;
        EXPECT_EQ(c.result, back.SetPacketData(text.c_str())) << text;
        EXPECT_EQ(text, Packet(back));
        CRUVOParser bounded;
        EXPECT_EQ(c.result, bounded.SetPacketData(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(text, Packet(bounded));
        EXPECT_LE(static_cast<int>(text.size()), c.rec->Estimate());
    }
    CRUVOParser back(Packet(nested).c_str());
    EXPECT_STREQ("v", back.GetRUVOParser("inner").GetString("k"));
}

TEST(PacketText, EmptyRecordAndEmptyItems)
{
    CInspectParser empty;
    EXPECT_EQ(12, empty.Estimate());
    EXPECT_EQ(WithNul("ruvo:////?"), Packet(empty));

    CInspectParser with("a", "b", "c");
    with.SetString("k", "v");
    CInspectParser without(with);
    with.SetData("zero", "", 0);
    EXPECT_EQ(Packet(without), Packet(with));
}

TEST(PacketText, ValuesMayHoldEveryByte)
{
    std::string value = "&:=?./";
    value += '\0';
    value += "ruvo://x/y/z?a:1=b";
    value += '\0';
    for (int b = 1; b < 256; ++b)
        value += static_cast<char>(b);
    CRUVOParser rec("a", "b", "c");
    rec.SetData("v", value.data(), static_cast<int>(value.size()));
    rec.SetString("w", "plain");
    const std::string text = Packet(rec);
    CRUVOParser back;
    EXPECT_EQ(1, back.SetPacketData(text.data(), static_cast<int>(text.size())));
    int n = 0;
    const char* p = back.GetData("v", n);
    EXPECT_EQ(value, std::string(p, static_cast<std::size_t>(n)));
    EXPECT_STREQ("plain", back.GetString("w"));

    // The string form ends at the first 0 byte.
    CRUVOParser only("a", "b", "c");
    only.SetData("v", "ab\0cd", 5);
    EXPECT_EQ("ruvo://a/b/c?v:5=ab", only.GetPacketData());
}

TEST(PacketText, ReaderResults)
{
    struct Case {
        const char* text;
        int result;
        const char* from;
        const char* to;
        const char* command;
        const char* ret;
    };
    const Case cases[] = {
        {"RUVO://a/b/c?", 0, "", "", "", ""},
        {"ruvo://A/B/Cmd.12?", 0, "a", "b", "cmd", "12"},
        {"ruvo://a/b/cmd.1.2?", 0, "a", "b", "cmd", "1.2"},
        {"ruvo://a/b/cmd.Ok?k:1=v", 1, "a", "b", "cmd", "Ok"},
        {"ruvo:///b/c?", 0, "", "b", "c", ""},
        {"ruvo:////?", 0, "", "", "", ""},
        {"ruvo://", 0, "", "", "", ""},
        {"ruvo://a", 0, "", "", "", ""},
        {"ruvo://a/", 0, "a", "", "", ""},
        {"ruvo://a/b", 0, "a", "", "", ""},
        {"ruvo://a/b/", 0, "a", "b", "", ""},
        {"ruvo://a/b/c", 0, "a", "b", "", ""},
        {"ruvo:/", 0, "", "", "", ""},
        {"", 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CRUVOParser rec;
        rec.SetString("stale", "x");
        EXPECT_EQ(c.result, rec.SetPacketData(c.text));
        EXPECT_STREQ(c.from, rec.GetNameFrom());
        EXPECT_STREQ(c.to, rec.GetNameTo());
        EXPECT_STREQ(c.command, rec.GetCommand());
        EXPECT_STREQ(c.ret, rec.GetReturnString());
        EXPECT_STREQ("", rec.GetString("stale"));
    }
    CRUVOParser rec;
    EXPECT_EQ(0, rec.SetPacketData(nullptr));
}

TEST(PacketText, ItemsAsParsed)
{
    CRUVOParser rec;
    EXPECT_EQ(1, rec.SetPacketData("ruvo://a/b/c?K:1=1&k:1=2"));
    EXPECT_EQ(1, rec.GetItemCount());
    EXPECT_EQ(2, rec.GetInt("k"));  // the later occurrence wins

    // A stop inside the item list keeps what came before it.
    EXPECT_EQ(0, rec.SetPacketData("ruvo://a/b/c?x:1=1&y"));
    EXPECT_EQ(1, rec.GetInt("x"));
    EXPECT_EQ(0, rec.SetPacketData("ruvo://a/b/c?x:1=1&"));
    EXPECT_EQ(1, rec.GetInt("x"));
    EXPECT_EQ(0, rec.SetPacketData("ruvo://a/b/c?x:"));
    EXPECT_EQ(0, rec.SetPacketData("ruvo://a/b/c?x:12"));

    // Any separator byte after a value starts the next item.
    EXPECT_EQ(1, rec.SetPacketData("ruvo://a/b/c?x:1=1;y:1=2"));
    EXPECT_EQ(2, rec.GetInt("y"));
}

// A value length is read as atoi reads it, whatever its spelling; both readers agree.
TEST(PacketText, ValueLengthSpellings)
{
    struct Case {
        const char* text;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {"ruvo://a/b/c?k:3=abc", 1, "abc"},          {"ruvo://a/b/c?k:003=abc", 1, "abc"},
        {"ruvo://a/b/c?k:000000003=abc", 1, "abc"},   // nine digits: the most an int surely holds
        {"ruvo://a/b/c?k:0000000003=abc", 1, "abc"},  // ten
        {"ruvo://a/b/c?k: 3=abc", 1, "abc"},         {"ruvo://a/b/c?k:+3=abc", 1, "abc"},
        {"ruvo://a/b/c?k:3x=abc", 1, "abc"},   // digits end before the "="
        {"ruvo://a/b/c?k:=abc&j:1=z", 1, ""},  // no digits read as 0; "a" stands for the "&"
        {"ruvo://a/b/c?k:2=abc", 0, "ab"},     // "c" is taken as the "&" before an item that is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t n = std::strlen(c.text);
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), c.text, n);
        CRUVOParser bounded;
        EXPECT_EQ(c.result, bounded.SetPacketData(exact.get(), static_cast<int>(n)));
        EXPECT_STREQ(c.value, bounded.GetString("k"));
        CRUVOParser terminated;
        EXPECT_EQ(c.result, terminated.SetPacketData(c.text));
        EXPECT_STREQ(c.value, terminated.GetString("k"));
    }
}

// A receiver parses packet after packet into one record, which keeps the items
// it had as spares; whatever the previous packet held, the result is the same
// as parsing into a fresh record.
TEST(PacketText, ReusedRecordParsesLikeAFreshOne)
{
    auto items = [](std::initializer_list<const char*> names) {
        std::string text = "ruvo://a/b/c?";
        int n = 0;
        for (const char* name : names) {
            const std::string value = std::to_string(n++);
            text += (n > 1 ? "&" : "") + std::string(name) + ":" + std::to_string(value.size()) + "=" + value;
        }
        return text;
    };
    const char* many[] = {"#0", "#1", "#2", "#3", "#4", "#5", "#6", "#7", "#8", "#9", "#10", "#11"};
    std::string manyText = "ruvo://a/b/c?";
    for (const char* name : many)
        manyText += std::string(manyText.back() == '?' ? "" : "&") + name + ":1=" + name[1];
    const std::string sequences[][3] = {
        {items({"a", "b", "c"}), items({"a", "b", "c"}), items({"a", "b", "c"})},  // same names, same order
        {items({"a", "b", "c"}), items({"c", "b", "a"}), items({"b", "a"})},       // reordered
        {items({"a", "b"}), items({"a", "a"}), items({"a", "b", "b"})},            // repeats replace
        {items({"a", "b"}), items({"A", "B", "C"}), items({"a"})},                 // any case
        {items({"a"}), items({"a", "b", "c", "d"}), items({"a", "b"})},            // more, then fewer
        {manyText, manyText, items({"#0", "#1", "#1", "#3"})},                     // past the small table
    };
    const char* probes[] = {"a", "b", "c", "d", "#0", "#1", "#3", "#9", "#11"};
    for (const auto& sequence : sequences) {
        CRUVOParser reused;
        for (const std::string& text : sequence) {
            SCOPED_TRACE(text);
            CRUVOParser fresh;
            EXPECT_EQ(fresh.SetPacketData(text.data(), static_cast<int>(text.size())),
                      reused.SetPacketData(text.data(), static_cast<int>(text.size())));
            EXPECT_EQ(fresh.GetItemCount(), reused.GetItemCount());
            for (const char* probe : probes)
                EXPECT_STREQ(fresh.GetString(probe), reused.GetString(probe)) << probe;
            // Setters after a reuse still keep one item per name.
            reused.SetString("b", "set");
            EXPECT_STREQ("set", reused.GetString("B"));
            EXPECT_EQ(fresh.GetItemCount() + (*fresh.GetString("b") ? 0 : 1), reused.GetItemCount());
        }
    }
}

// Texts whose lengths run past the received bytes: the length-checked reader
// stops with 0 and never reads beyond them (ASan watches every case: each text
// sits in a heap block of exactly its size).
TEST(PacketText, LengthCheckedReaderRejectsTruncatedAndCorruptedTexts)
{
    struct Case {
        std::string bytes;
        int result;
        const char* firstItem;
    };
    const Case cases[] = {
        {"ruvo://a/b/c?k:5=abc", 0, ""},                     // value runs past the end
        {std::string("ruvo://a/b/c?k:5=abc\0", 21), 0, ""},  // ... and past the 0 byte
        {"ruvo://a/b/c?k:-1=abc", 0, ""},                    // negative length
        {"ruvo://a/b/c?k:-2147483648=abc", 0, ""},
        {"ruvo://a/b/c?k:2147483647=abc", 0, ""},  // oversized length
        {"ruvo://a/b/c?k:99999999999999999999=a", 0, ""},
        {"ruvo://a/b/c?a:1=1&k:4=abc", 0, "1"},              // second item truncated
        {"ruvo://a/b/c?k:3=abc", 1, ""},                     // exact fit without the 0 byte
        {std::string("ruvo://a/b/c?k:3=abc\0", 21), 1, ""},  // exact fit with it
        {"ruvo://a/b/c?k:", 0, ""},
        {"ruvo://a/b/c?k:3", 0, ""},
        {"ruvo://a/b/c?k", 0, ""},
        {"ruvo://a/b", 0, ""},
        {"ruvo", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        CRUVOParser rec;
        EXPECT_EQ(c.result, rec.SetPacketData(exact.get(), static_cast<int>(c.bytes.size())));
        EXPECT_STREQ(c.firstItem, rec.GetString("a"));
    }

    // Every prefix of a real packet parses safely; only the full text yields 1.
    CRUVOParser full("sender", "target", "command");
    full.SetString("k", "value");
    const std::string text = Packet(full);
    for (std::size_t n = 0; n < text.size(); ++n) {
        std::unique_ptr<char[]> prefix(new char[n + 1]);
        std::memcpy(prefix.get(), text.data(), n);
        CRUVOParser rec;
        const int expected = (n >= text.size() - 1) ? 1 : 0;
        EXPECT_EQ(expected, rec.SetPacketData(prefix.get(), static_cast<int>(n))) << n;
    }
    CRUVOParser rec;
    EXPECT_EQ(0, rec.SetPacketData(nullptr, 10));
    EXPECT_EQ(0, rec.SetPacketData(text.data(), -5));
}

// The reader of a terminated text ends with its 0 byte, also where an item
// claims more bytes than are left before it. Each text sits in a heap block of
// exactly its bytes and its 0, so ASan sees any read past them.
TEST(PacketText, TerminatedTextIsNeverReadPastItsZeroByte)
{
    struct Case {
        const char* text;
        int result;
        const char* x;
        const char* a;
    };
    const Case cases[] = {
        {"ruvo://a/b/c?x:9=ab", 0, "", ""},
        {"ruvo://a/b/c?x:3=ab", 0, "", ""},          // one short: the 0 byte is no value byte
        {"ruvo://a/b/c?a:1=1&x:64=ab", 0, "", "1"},  // items before it are kept
        {"ruvo://a/b/c?x:2147483647=a", 0, "", ""},
        {"ruvo://a/b/c?x:2=ab", 1, "ab", ""},  // exact fit
        {"ruvo://a/b/c?x:2=ab&a:1=1", 1, "ab", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t n = std::strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), c.text, n);
        CRUVOParser rec;
        EXPECT_EQ(c.result, rec.SetPacketData(exact.get()));
        EXPECT_STREQ(c.x, rec.GetString("x"));
        EXPECT_STREQ(c.a, rec.GetString("a"));
        const CRUVOParser constructed(exact.get());
        EXPECT_STREQ(c.x, constructed.GetString("x"));
        EXPECT_STREQ(c.a, constructed.GetString("a"));
    }
}

TEST(PacketText, NestedItemWithCorruptLengthYieldsAPartialRecord)
{
    // The nested text claims more bytes than its item holds; reading it stays
    // inside the item.
    CRUVOParser outer("a", "b", "c");
    outer.SetString("inner", "ruvo://c/d/e?k:200=v");
    CRUVOParser inner = outer.GetRUVOParser("inner");
    EXPECT_STREQ("e", inner.GetCommand());
    EXPECT_EQ(0, inner.GetItemCount());
}

}  // namespace

#include "camera/core/ini_document.h"

#include <gtest/gtest.h>

#include <ostream>

namespace camaralumo {
namespace {

TEST(IniDocument, ReadsTheDialect) {
    const std::string text =
        "\xEF\xBB\xBF# comment\r\n"
        "[Sec]\r\n"
        "  ; indented comment\n"
        "Name One = value with ; and # kept\n"
        "dif. x circulo: 2721\n"
        "pct = 50%\n"
        "multi = first\n"
        "\tsecond\n"
        "   third\n"
        "\n"
        "empty =\n"
        "[overlay]\n"
        "a=b=c\n";
    const IniDocument doc = IniDocument::parse(text, "f.ini");
    ASSERT_EQ(doc.sections().size(), 2u);
    const IniSection* s = doc.section("Sec");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s->find("name one"), "value with ; and # kept");
    EXPECT_EQ(*s->find("NAME ONE"), "value with ; and # kept");
    EXPECT_EQ(*s->find("dif. x circulo"), "2721");
    EXPECT_EQ(*s->find("pct"), "50%");
    EXPECT_EQ(*s->find("multi"), "first\nsecond\nthird");
    EXPECT_EQ(*s->find("empty"), "");
    EXPECT_EQ(s->options[0].name, "name one");
    EXPECT_EQ(*doc.section("overlay")->find("a"), "b=c");
    EXPECT_EQ(doc.section("sec"), nullptr) << "section names keep their case";
}

TEST(IniDocument, WritesTheDialect) {
    const IniDocument doc =
        IniDocument::parse("[B]\nX = 1\nmulti = a\n b\nempty =\n[A]\n", "f.ini");
    EXPECT_EQ(doc.serialise(), "[B]\nx = 1\nmulti = a\n\tb\nempty = \n\n[A]\n\n");
    // What is written reads back the same.
    EXPECT_EQ(IniDocument::parse(doc.serialise(), "g").serialise(), doc.serialise());
}

TEST(IniDocument, SetKeepsPlaceAndAppendsNew) {
    IniDocument doc = IniDocument::parse("[S]\na = 1\nb = 2\n", "f");
    doc.section("S")->set("A", "9");
    doc.section("S")->set("c", "3");
    doc.add_section("T").set("x", "y");
    EXPECT_EQ(doc.serialise(), "[S]\na = 9\nb = 2\nc = 3\n\n[T]\nx = y\n\n");
}

// Look-ups by name cost the same whatever a section's size: a document of
// 200 000 options in one section and 20 000 sections is read and looked up
// in moments. A look-up that scanned the section, once per line read, makes
// some 2e10 name comparisons here (about a minute on the test machines).
TEST(IniDocument, HugeSectionsAndManySectionsAreHandledByName) {
    constexpr int kOptions = 200000;
    constexpr int kSections = 20000;
    std::string text = "[Big]\n";
    for (int i = 0; i < kOptions; ++i)
        text += "Opt" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    for (int i = 0; i < kSections; ++i)
        text += "[S" + std::to_string(i) + "]\nx = " + std::to_string(i) + "\n";
    IniDocument doc = IniDocument::parse(text, "big.ini");
    IniSection& big = *doc.section("Big");
    for (int i = 0; i < kOptions; ++i)
        ASSERT_EQ(*big.find("OPT" + std::to_string(i)), std::to_string(i));
    for (int i = 0; i < kOptions; i += 2) big.set("opt" + std::to_string(i), "even");
    big.set("nueva", "1");
    EXPECT_EQ(big.options.size(), kOptions + 1u);
    EXPECT_EQ(big.options.back().name, "nueva");
    EXPECT_EQ(*big.find("opt4"), "even");
    EXPECT_EQ(*big.find("opt5"), "5");
    for (int i = 0; i < kSections; ++i)
        ASSERT_EQ(*doc.section("S" + std::to_string(i))->find("x"), std::to_string(i));
    EXPECT_EQ(&doc.add_section("S7"), doc.section("S7")) << "an existing section is not added";
    EXPECT_EQ(doc.sections().size(), kSections + 1u);

    // Repeats far down the document are still found.
    EXPECT_THROW(IniDocument::parse(text + "[Z]\na = 1\nA = 2\n", "big.ini"), IniParseError);
    EXPECT_THROW(IniDocument::parse(text + "[S7]\n", "big.ini"), IniParseError);
}

struct BadCase {
    const char* name;
    const char* what;
    const char* text;
    int line;
};
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class IniDocumentErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(IniDocumentErrors, FailWithFileAndLine) {
    const BadCase& c = GetParam();
    try {
        IniDocument::parse(c.text, "/cfg/camera_config.ini");
        FAIL() << c.what << " was accepted";
    } catch (const IniParseError& e) {
        EXPECT_EQ(e.line(), c.line) << c.what;
        EXPECT_NE(std::string(e.what()).find("/cfg/camera_config.ini"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("linea " + std::to_string(c.line)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniDocumentErrors,
    ::testing::Values(
        BadCase{"DuplicateSection", "duplicate section", "[A]\nx=1\n[B]\n[A]\n", 4},
        BadCase{"DuplicateOption", "duplicate option (any case)", "[A]\nfps = 1\nFPS = 2\n", 3},
        BadCase{"OptionBeforeSection", "option before any section", "x = 1\n[A]\n", 1},
        BadCase{"NoSeparator", "line without separator", "[A]\njust words\n", 2},
        BadCase{"UnclosedHeader", "unclosed header", "[A\n", 1},
        BadCase{"EmptyHeader", "empty header", "[]\n", 1},
        BadCase{"NoName", "option without name", "[A]\n = 3\n", 2},
        BadCase{"OrphanContinuation", "continuation with nothing above", "[A]\n  indented\n", 2},
        BadCase{"InvalidUtf8", "invalid UTF-8", "[A]\nx = ok\ny = \xC3\x28\n", 3},
        BadCase{"OverlongUtf8", "overlong UTF-8", "[A]\nx = \xC0\xAF\n", 2}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace camaralumo

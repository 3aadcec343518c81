#include "lib/base/kx_markup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace {

using pgr::sys::Utf16ToUtf8String;

// Readable failure messages for UTF-16 texts.
testing::AssertionResult SameText(std::u16string_view actual, std::u16string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "actual \"" << Utf16ToUtf8String(actual) << "\" expected \""
                                     << Utf16ToUtf8String(expected) << "\"";
}

TEST(KxMarkupSerialize, WritesAttributesChildrenAndTextInTheirPlaces) {
  struct Case {
    const char* what;
    std::function<void(KxMarkupElement&)> build;
    std::u16string expected;
  };
  const Case cases[] = {
      {"empty", [](KxMarkupElement&) {}, u"<A/>"},
      {"attribute only", [](KxMarkupElement& a) { a.AddAttribute(u"x", u"1"); },
       u"<A x=\"1\" />"},
      {"attribute and text",
       [](KxMarkupElement& a) {
         a.AddAttribute(u"x", u"1");
         a.SetText(u"T");
       },
       u"<A x=\"1\" >T</A>"},
      {"two attributes",
       [](KxMarkupElement& a) {
         a.AddAttribute(u"x", u"1");
         a.AddAttribute(u"y", u"");
       },
       u"<A x=\"1\" y=\"\" />"},
      {"child before text",
       [](KxMarkupElement& a) {
         a.SetText(u"T");
         a.AddChild(u"B", u"");
       },
       u"<A><B/>T</A>"},
      {"escaped text and value",
       [](KxMarkupElement& a) {
         a.AddAttribute(u"v", u"\"a'<b>&");
         a.SetText(u"1 < 2 & 3");
       },
       u"<A v=\"&quot;a&apos;&lt;b&gt;&amp;\" >1 &lt; 2 &amp; 3</A>"},
      {"nested",
       [](KxMarkupElement& a) {
         KxMarkupElement* b = a.AddChild(u"B", u"b");
         b->AddChild(u"C", u"");
         a.AddChild(u"D", u"d");
       },
       u"<A><B><C/>b</B><D>d</D></A>"},
  };
  for (const Case& c : cases) {
    KxMarkupElement a;
    a.SetName(u"A");
    c.build(a);
    KxMarkupWriteOptions options;
    EXPECT_TRUE(SameText(a.Serialize(options), c.expected)) << c.what;
    EXPECT_EQ(options.depth, 0) << c.what;
  }
}

TEST(KxMarkupSerialize, EscapesOnlyWhenAskedAndATableIsThere) {
  KxMarkupElement a;
  a.SetName(u"A");
  a.SetText(u"<&>");
  a.AddAttribute(u"v", u"&");
  KxMarkupWriteOptions plain;
  plain.escape = false;
  EXPECT_TRUE(SameText(a.Serialize(plain), u"<A v=\"&\" ><&></A>"));
  KxMarkupWriteOptions noTable;
  noTable.entities = {};
  EXPECT_TRUE(SameText(a.Serialize(noTable), u"<A v=\"&\" ><&></A>"));
}

TEST(KxMarkupEscape, ReplacesTableCharactersAndDecodesOnlyTableEntities) {
  EXPECT_TRUE(SameText(KxMarkupElement::Escape(u"a&b\"c'd<e>f"),
                       u"a&amp;b&quot;c&apos;d&lt;e&gt;f"));
  EXPECT_TRUE(SameText(KxMarkupElement::Escape(u""), u""));
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"&amp;&quot;&apos;&lt;&gt;", u"&\"'<>"},
      {u"&amp;lt;", u"&lt;"},  // one pass: the decoded "&" does not start a new entity
      {u"&nbsp; &#60; & &amp", u"&nbsp; &#60; & &amp"},
      {u"x&gt", u"x&gt"},
      {u"\u00fc&lt;\u20ac", u"\u00fc<\u20ac"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameText(KxMarkupElement::Unescape(c.in), c.out)) << Utf16ToUtf8String(c.in);
  }
}

TEST(KxMarkupParse, ReadsAnElementWithAnEmptyChildAndGivesThePositionAfterIt) {
  const std::u16string text = u"<A><B/></A>tail";
  KxMarkupElement a;
  KxMarkupError error;
  const char16_t* end = a.Parse(text.c_str(), &error);
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(SameText(end, u"tail"));
  EXPECT_FALSE(error.set);
  EXPECT_TRUE(SameText(a.Name(), u"A"));
  EXPECT_TRUE(a.Text().empty());
  ASSERT_EQ(a.ChildCount(), 1u);
  EXPECT_TRUE(SameText(a.GetChildAt(0)->Name(), u"B"));
  EXPECT_TRUE(a.GetChildAt(0)->Text().empty());
  EXPECT_EQ(a.GetChildAt(0)->Parent(), &a);
}

TEST(KxMarkupParse, ReadsBackWhatItWrote) {
  KxMarkupElement a;
  a.SetName(u"Msg");
  a.SetText(u"x < y && \"q\" 'r' \u00e4\u00df \U0001D11E");
  a.AddAttribute(u"id", u"42");
  a.AddAttribute(u"q", u"say \"hi\" & 'bye' <now>");
  KxMarkupElement* item = a.AddChild(u"Item", u"  inner text  ");
  item->AddAttribute(u"empty", u"");
  a.AddChild(u"Tail", u"");

  const std::u16string text = a.Serialize();
  KxMarkupReadOptions options;
  options.trim = false;
  KxMarkupElement b;
  const char16_t* end = b.Parse(text.c_str(), options);
  ASSERT_NE(end, nullptr) << Utf16ToUtf8String(options.error.message);
  EXPECT_EQ(*end, 0);
  EXPECT_TRUE(SameText(b.Serialize(), text));
  EXPECT_TRUE(SameText(b.Text(), a.Text()));
  EXPECT_TRUE(SameText(*b.GetAttributeValue(u"q"), u"say \"hi\" & 'bye' <now>"));
  EXPECT_TRUE(SameText(*b.GetChildText(u"Item"), u"  inner text  "));
}

TEST(KxMarkupParse, AttributeForms) {
  struct Case {
    std::u16string text;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
  };
  const Case cases[] = {
      {u"<A v='say \"x\"'/>", {{u"v", u"say \"x\""}}},
      {u"<A v=\"it's\"/>", {{u"v", u"it's"}}},
      {u"<A v=\"a>b /c\"/>", {{u"v", u"a>b /c"}}},
      {u"<A  v = 'x'   w=\"y\" />", {{u"v", u"x"}, {u"w", u"y"}}},
      {u"<A flag other='1'/>", {{u"flag", u""}, {u"other", u"1"}}},
      {u"<A n=7 m=8>t</A>", {{u"n", u"7"}, {u"m", u"8"}}},
      {u"<A v=' padded '/>", {{u"v", u"padded"}}},
      {u"<A v='&lt;&amp;'/>", {{u"v", u"<&"}}},
  };
  for (const Case& c : cases) {
    KxMarkupElement a;
    KxMarkupError error;
    ASSERT_NE(a.Parse(c.text.c_str(), &error), nullptr) << Utf16ToUtf8String(c.text);
    ASSERT_EQ(a.AttributeCount(), c.attributes.size()) << Utf16ToUtf8String(c.text);
    for (std::size_t i = 0; i < c.attributes.size(); ++i) {
      const RmNameValuePair* attribute = a.GetAttributeAt(static_cast<INT>(i));
      EXPECT_TRUE(SameText(attribute->Name(), c.attributes[i].first)) << Utf16ToUtf8String(c.text);
      EXPECT_TRUE(SameText(attribute->Value(), c.attributes[i].second)) << Utf16ToUtf8String(c.text);
      EXPECT_EQ(attribute->Owner(), &a);
    }
  }
}

TEST(KxMarkupParse, ReportsTheFirstErrorWithItsPositionAndMessage) {
  struct Case {
    std::u16string text;
    INT code;
    std::size_t position;
    std::u16string message;
  };
  const Case cases[] = {
      {u"<A/x", 1, 3, u"Element must be closed."},
      {u"<A>text without end", 2, 3, u"A must be closed with </A>"},
      {u"<A><B/>tail", 2, 7, u"it must be closed with </A>"},
      {u"<A>x</A", 2, 6, u"it must be closed with </A>"},
      {u"<A>x</B>", 3, 6, u"'<A> ... </B>' is not well-formed."},
      {u"<A><B>x</C></A>", 3, 9, u"'<B> ... </C>' is not well-formed."},
      {u"<A v", 4, 3, u"<A> attribute has error "},
  };
  for (const Case& c : cases) {
    KxMarkupElement a;
    KxMarkupError error;
    EXPECT_EQ(a.Parse(c.text.c_str(), &error), nullptr) << Utf16ToUtf8String(c.text);
    EXPECT_TRUE(error.set) << Utf16ToUtf8String(c.text);
    EXPECT_EQ(error.code, c.code) << Utf16ToUtf8String(c.text);
    EXPECT_EQ(error.position, c.position) << Utf16ToUtf8String(c.text);
    EXPECT_TRUE(SameText(error.message, c.message)) << Utf16ToUtf8String(c.text);
  }
}

TEST(KxMarkupParse, FailsWithoutAnErrorWhereNoMarkupStarts) {
  for (const char16_t* text : {u"no markup here", u"", u"<A", u"<A v='open/>"}) {
    KxMarkupElement a;
    KxMarkupError error;
    EXPECT_EQ(a.Parse(text, &error), nullptr) << Utf16ToUtf8String(text);
    EXPECT_FALSE(error.set) << Utf16ToUtf8String(text);
  }
}

TEST(KxMarkupParse, KeepsWhatWasReadBeforeTheError) {
  KxMarkupElement a;
  KxMarkupError error;
  EXPECT_EQ(a.Parse(u"<A k='v'><B/><C>x</D></A>", &error), nullptr);
  EXPECT_EQ(error.code, 3);
  ASSERT_EQ(a.ChildCount(), 2u);
  EXPECT_TRUE(SameText(a.GetChildAt(1)->Name(), u"C"));
  EXPECT_TRUE(SameText(a.GetChildAt(1)->Text(), u"x"));
  EXPECT_TRUE(SameText(*a.GetAttributeValue(u"k"), u"v"));
}

TEST(KxMarkupParse, ClosingTagWhereAnElementWasExpected) {
  const std::u16string text = u"  </A>";
  KxMarkupElement a;
  a.SetName(u"Old");
  KxMarkupError error;
  EXPECT_EQ(a.Parse(text.c_str(), &error), text.c_str() + 2);
  EXPECT_TRUE(a.Name().empty());
  EXPECT_FALSE(error.set);
}

// The end of the text closes an element only once it has a text; a blank one still wants
// its closing tag.
TEST(KxMarkupParse, EndOfTextClosesAnElementThatHasItsText) {
  const std::u16string text = u"<A>t<B/>";
  KxMarkupElement a;
  KxMarkupError error;
  EXPECT_EQ(a.Parse(text.c_str(), &error), text.c_str() + text.size());
  EXPECT_EQ(a.ChildCount(), 1u);
  EXPECT_FALSE(error.set);

  KxMarkupElement blank;
  EXPECT_EQ(blank.Parse(u"<A><B/>", &error), nullptr);
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.position, 7u);
}

TEST(KxMarkupParse, SharedOptionsKeepTheFirstError) {
  KxMarkupReadOptions options;
  KxMarkupElement a;
  EXPECT_EQ(a.Parse(u"<A>x</B>", options), nullptr);
  EXPECT_EQ(a.Parse(u"<A/x", options), nullptr);
  EXPECT_NE(a.Parse(u"<A/>", options), nullptr);
  EXPECT_EQ(options.error.code, 3);
}

TEST(KxMarkupParse, ReadingOptionsChangeHowTextsAreStored) {
  const char16_t* text = u"<A v=' a\\\\b\\c '>  &lt;x\\y\\\\z  </A>";
  struct Case {
    bool trim, decode;
    char16_t escape;
    std::u16string value, body;
  };
  const Case cases[] = {
      {true, true, 0, u"a\\\\b\\c", u"<x\\y\\\\z"},
      {false, true, 0, u" a\\\\b\\c ", u"  <x\\y\\\\z  "},
      {true, false, 0, u"a\\\\b\\c", u"&lt;x\\y\\\\z"},
      {true, true, u'\\', u"a\\bc", u"<xy\\z"},
  };
  for (const Case& c : cases) {
    KxMarkupReadOptions options;
    options.trim = c.trim;
    options.decode = c.decode;
    options.escapeChar = c.escape;
    KxMarkupElement a;
    ASSERT_NE(a.Parse(text, options), nullptr);
    EXPECT_TRUE(SameText(*a.GetAttributeValue(u"v"), c.value)) << c.trim << c.decode;
    EXPECT_TRUE(SameText(a.Text(), c.body)) << c.trim << c.decode;
  }
}

TEST(KxMarkupParse, TextAfterTheFirstChildIsTakenWhenNoneCameBefore) {
  KxMarkupElement a;
  ASSERT_NE(a.Parse(u"<A>\n  <B/>\n  body\n  <C/> later</A>"), nullptr);
  EXPECT_TRUE(SameText(a.Text(), u"body"));
  EXPECT_EQ(a.ChildCount(), 2u);
}

TEST(KxMarkupParse, ReadingIntoAUsedElementForgetsItsOldContent) {
  KxMarkupElement a;
  ASSERT_NE(a.Parse(u"<Old k='1'>old text<X/></Old>"), nullptr);
  ASSERT_NE(a.Parse(u"<New>new text</New>"), nullptr);
  EXPECT_TRUE(SameText(a.Name(), u"New"));
  EXPECT_TRUE(SameText(a.Text(), u"new text"));
  EXPECT_EQ(a.ChildCount(), 0u);
  EXPECT_EQ(a.AttributeCount(), 0u);
}

// Each parse reports into its own record: two threads that fail at the same time must
// each see their own error, never the other's.
TEST(KxMarkupParse, ConcurrentParsesKeepTheirOwnErrors) {
  constexpr int kRounds = 2000;
  std::latch start(2);
  bool wrong[2] = {false, false};
  auto run = [&](int which) {
    const char16_t* text = which == 0 ? u"<A>x</B>" : u"<Root><Child/x";
    const INT code = which == 0 ? 3 : 1;
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      KxMarkupElement e;
      KxMarkupError error;
      if (e.Parse(text, &error) != nullptr || !error.set || error.code != code) {
        wrong[which] = true;
      }
    }
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  EXPECT_FALSE(wrong[0]);
  EXPECT_FALSE(wrong[1]);
}

TEST(KxMarkupLookup, FindsByExactNameAndRejectsNullNames) {
  KxMarkupElement a;
  a.AddChild(u"Item", u"first");
  a.AddChild(u"item", u"lower");
  a.AddChild(u"Item", u"second");
  a.AddAttribute(u"n", u"1");
  EXPECT_TRUE(SameText(*a.GetChildText(u"Item"), u"first"));
  EXPECT_TRUE(SameText(*a.GetChildText(u"item"), u"lower"));
  EXPECT_EQ(a.GetChildText(u"ITEM"), nullptr);
  EXPECT_EQ(a.FindAttribute(u"N"), nullptr);
  EXPECT_EQ(a.GetAttributeValue(u"m"), nullptr);

  for (auto call : std::vector<std::function<void()>>{
           [&] { a.FindChild(nullptr); },
           [&] { a.FindAttribute(nullptr); },
           [&] { a.GetAttributeInt(nullptr); },
           [] { KxMarkupNameEquals(u"a", nullptr); },
       }) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const KxComError& e) {
      EXPECT_EQ(static_cast<DWORD>(e.Error()), 0x80004005u);
    }
  }
  EXPECT_TRUE(KxMarkupNameEquals(u"Ab", u"Ab"));
  EXPECT_FALSE(KxMarkupNameEquals(u"Ab", u"AB"));
  EXPECT_FALSE(KxMarkupNameEquals(u"Ab", u"Abc"));
}

TEST(KxMarkupLookup, IndexesOutsideTheArraysGiveNull) {
  KxMarkupElement a;
  a.AddChild(u"B", u"");
  a.AddAttribute(u"x", u"");
  for (INT index : {-1, 1, 0x7FFFFFFF}) {
    EXPECT_EQ(a.GetChildAt(index), nullptr) << index;
    EXPECT_EQ(a.GetAttributeAt(index), nullptr) << index;
  }
  EXPECT_NE(a.GetChildAt(0), nullptr);
  EXPECT_EQ(a.GetChildren().size(), 1u);
}

TEST(KxMarkupLookup, AttributeIntReadsAsTheRunTimeDoes) {
  struct Case {
    std::u16string value;
    INT expected;
  };
  const Case cases[] = {
      {u"42", 42},          {u"  -17px", -17},     {u"+8", 8},
      {u"abc", 0},          {u"", 0},              {u"2147483647", 2147483647},
      {u"2147483648", 2147483647}, {u"-2147483648", INT32_MIN},
      {u"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    KxMarkupElement a;
    a.AddAttribute(u"v", c.value);
    EXPECT_EQ(a.GetAttributeInt(u"v"), c.expected) << Utf16ToUtf8String(c.value);
  }
  KxMarkupElement none;
  EXPECT_EQ(none.GetAttributeInt(u"v"), 0);
}

TEST(KxMarkupTree, RemovingHandsTheItemBackWithoutDestroyingIt) {
  KxMarkupElement a;
  KxMarkupElement* b = a.AddChild(u"B", u"");
  KxMarkupElement* c = a.AddChild(u"C", u"");
  RmNameValuePair* x = a.AddAttribute(u"x", u"1");
  EXPECT_TRUE(a.RemoveChild(b));
  EXPECT_FALSE(a.RemoveChild(b));
  EXPECT_TRUE(a.RemoveAttribute(x));
  EXPECT_FALSE(a.RemoveAttribute(x));
  EXPECT_EQ(a.GetChildAt(0), c);
  std::unique_ptr<KxMarkupElement> ownedB(b);
  std::unique_ptr<RmNameValuePair> ownedX(x);
  EXPECT_TRUE(SameText(ownedB->Name(), u"B"));
  EXPECT_TRUE(SameText(ownedX->Value(), u"1"));

  auto* d = new KxMarkupElement;
  d->SetName(u"D");
  EXPECT_EQ(a.AppendChild(d), d);
  EXPECT_EQ(d->Parent(), &a);
  a.RemoveAll();
  EXPECT_EQ(a.ChildCount(), 0u);
  EXPECT_EQ(a.AttributeCount(), 0u);
}

// The console's peers read this text with real XML parsers: what the writer makes must be
// well-formed XML whatever the texts hold.
TEST(KxMarkupSerialize, OutputIsWellFormedXml) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xmllint is not installed";
  }
  KxMarkupElement root;
  root.SetName(u"Root");
  root.AddAttribute(u"quote", u"both \" and ' here");
  root.AddAttribute(u"markup", u"<tag attr=\"v\">&amp;</tag>");
  root.AddAttribute(u"accents", u"Gr\u00fc\u00dfe \u20ac \u65e5\u672c \U0001F600");
  root.AddAttribute(u"empty", u"");
  KxMarkupElement* item = root.AddChild(u"Item", u"a < b && c > d; ]]> \"x\" 'y'");
  item->AddAttribute(u"n", u"1");
  item->AddChild(u"Leaf", u"");
  KxMarkupElement* text = root.AddChild(u"Text", u"  leading and trailing  \n line ");
  text->AddChild(u"Inner", u"&lt; stays escaped");
  root.SetText(u"\u00e9t\u00e9 & <hiver>");

  const std::filesystem::path file = pgr::test::TestHome() / "markup-wellformed.xml";
  pgr::test::WriteFile(file, Utf16ToUtf8String(root.Serialize()));
  const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(output.empty()) << output;

  KxMarkupElement back;
  const std::u16string written = root.Serialize();
  ASSERT_NE(back.Parse(written.c_str()), nullptr);
  EXPECT_TRUE(SameText(*back.GetAttributeValue(u"markup"), u"<tag attr=\"v\">&amp;</tag>"));
  EXPECT_TRUE(SameText(*back.FindChild(u"Text")->GetChildText(u"Inner"), u"&lt; stays escaped"));
}

}  // namespace

namespace {

// Markup comes from peers: nesting deep enough to exhaust the stack must fail cleanly.
TEST(KxMarkupDepth, DeepNestingFailsWithItsOwnError) {
  std::u16string text;
  for (std::size_t i = 0; i < 100000; ++i) text += u"<a>";
  KxMarkupElement element;
  KxMarkupError error;
  EXPECT_EQ(element.Parse(text.c_str(), &error), nullptr);
  EXPECT_TRUE(error.set);
  EXPECT_EQ(error.code, 5);

  std::u16string fits;
  for (std::size_t i = 0; i < kKxMarkupMaxDepth; ++i) fits += u"<a>x";
  for (std::size_t i = 0; i < kKxMarkupMaxDepth; ++i) fits += u"</a>";
  KxMarkupError none;
  EXPECT_NE(element.Parse(fits.c_str(), &none), nullptr);
  EXPECT_FALSE(none.set);
}

}  // namespace

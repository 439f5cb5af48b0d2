/*
 * Tests the pull XML reader, entity resolution and the attribute reader. events() flattens what
 * PullReader returns into a compact token string, so each case fits on one line. An error ends the
 * stream, and text cut off at the end of the input ends it as eof. append_resolved works all or
 * nothing: a node with any unknown or invalid reference is dropped and leaves the output as it
 * was. AttributeReader skips pairs it cannot read and stops at an unclosed quote.
 */
#include "xml_pull.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::xml {
namespace {

// Renders the event stream compactly: S(name) E(name) M(name) T[text] C[cdata] ! ? D, then "eof" or "ERR".
std::string events(std::string_view doc, bool trim) {
  // With trim_text set, text nodes lose leading and trailing white space, and nodes made only of
  // white space are not reported at all.
  PullReader r(doc, Options{.trim_text = trim});
  std::string out;
  // The guard caps the walk at 1000 events, so a reader that never reaches eof or error ends with
  // "runaway" instead of hanging the test.
  for (int guard = 0; guard < 1000; ++guard) {
    Event e = r.next();
    switch (e.kind) {
      case Kind::start: out += "S(" + std::string(e.name) + ")"; break;
      case Kind::end: out += "E(" + std::string(e.name) + ")"; break;
      case Kind::empty: out += "M(" + std::string(e.name) + ")"; break;
      case Kind::text: out += "T[" + std::string(e.text) + "]"; break;
      case Kind::cdata: out += "C[" + std::string(e.text) + "]"; break;
      case Kind::comment: out += "!"; break;
      case Kind::decl: out += "?"; break;
      case Kind::doctype: out += "D"; break;
      // Both eof and error end the rendering, so nothing after the first error can show up in the
      // expected string.
      case Kind::eof: return out + "eof";
      case Kind::error: return out + "ERR";
    }
  }
  return out + "runaway";
}

TEST(XmlPull, Tokenizes) {
  struct Case {
    const char* doc;
    bool trim;
    const char* expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a x=\"1\">hi</a>", false, "?S(a)T[hi]E(a)eof"},
      {"<a> hi \n</a>", true, "S(a)T[hi]E(a)eof"},
      {"<a> hi \n</a>", false, "S(a)T[ hi \n]E(a)eof"},
      {"<a>  \r\n\t </a>", true, "S(a)E(a)eof"},  // white-space-only nodes vanish when trimming
      {"<a:t>Hel<!-- c -->lo</a:t>", true, "S(a:t)T[Hel]!T[lo]E(a:t)eof"},
      {"<a:t>Hel <![CDATA[<b>]]> lo</a:t>", true, "S(a:t)T[Hel]C[<b>]T[lo]E(a:t)eof"},
      {"<a:t>one<a:br/>two</a:t>", true, "S(a:t)T[one]M(a:br)T[two]E(a:t)eof"},
      {"<a x='>' y=\"a>b\">t</a >", false, "S(a)T[t]E(a)eof"},  // '>' inside quotes does not end a tag
      {"<!DOCTYPE r [<!ENTITY e \"x>\">]><r/>", false, "DM(r)eof"},
      {"<a><b></a></b>", false, "S(a)S(b)ERR"},  // mismatched end tag
      {"<a></b>", false, "S(a)ERR"},
      {"</a>", false, "ERR"},
      {"<a>text", false, "S(a)T[text]eof"},  // truncation ends the document
      {"<a><b x=\"1", false, "S(a)ERR"},     // truncated inside a tag
      {"<a><!-- never closed", false, "S(a)ERR"},
      {"<a><![CDATA[open", false, "S(a)ERR"},
      {"<a><?pi", false, "S(a)ERR"},
      {"<a>< b/></a>", false, "S(a)ERR"},  // no name
      {"<a><!WHAT></a>", false, "S(a)ERR"},
      {"<P:a></p:a>", false, "S(P:a)ERR"},  // names compared as written
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.doc, c.trim), c.expected) << c.doc;
}

TEST(XmlPull, ErrorIsFinal) {
  PullReader r("</x><a>");
  // "</x>" closes a tag that was never opened. The second call shows the error is sticky: the
  // "<a>" after it is never read as a start tag.
  EXPECT_EQ(r.next().kind, Kind::error);
  EXPECT_EQ(r.next().kind, Kind::error);
}

TEST(XmlPull, ResolvesOnlyPredefinedEntitiesAndValidReferences) {
  struct Case {
    const char* raw;
    const char* expected;  // nullptr: the node is dropped
  } cases[] = {
      {"plain", "plain"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"&amp;&apos;&quot;", "&'\""},
      {"&#65;&#x42;&#X43;", nullptr},  // only a lowercase x introduces hex
      {"&#65;&#x42;&#x4a;", "ABJ"},
      {"&#x4E2D;&#25991;", "中文"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"a&nbsp;b", nullptr},
      {"a & b", nullptr},
      {"a &amp b", nullptr},
      {"&#0;", nullptr},
      {"&#xD800;", nullptr},
      {"&#x110000;", nullptr},
      {"&#99999999999999999999;", nullptr},
      {"&#;", nullptr},
      {"&#x;", nullptr},
      {"&#12a;", nullptr},
      {"&;", nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "keep:";
    // out starts as "keep:" so that a failed resolution which appended part of its text before
    // failing would show up as extra characters.
    bool ok = append_resolved(out, c.raw);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.raw;
      EXPECT_EQ(out, std::string("keep:") + c.expected) << c.raw;
    } else {
      // The cases cover an uppercase X, a named entity outside the five predefined ones, a bare
      // '&', a reference without ';', NUL, a surrogate, values past U+10FFFF, a number too long to
      // fit, and empty or non-digit references.
      EXPECT_FALSE(ok) << c.raw;
      EXPECT_EQ(out, "keep:") << "a dropped node leaves the output untouched: " << c.raw;
    }
  }
}

std::string attrs(std::string_view raw) {
  AttributeReader r(raw);
  Attribute a;
  std::string out;
  while (r.next(a)) out += std::string(a.name) + "=" + std::string(a.value) + ";";
  return out;
}

TEST(XmlPull, AttributesSkipWhatCannotBeRead) {
  struct Case {
    const char* raw;
    const char* expected;
  } cases[] = {
      {" Id=\"rId1\" Target='a&amp;b'", "Id=rId1;Target=a&amp;b;"},  // values stay raw
      {" Id = \"x\"", "Id=x;"},
      {" Target=\"a\" Target=\"b\" Type=\"t\"", "Target=a;Type=t;"},  // repeated name skipped
      {" Target=bare Type=\"t\"", "Type=t;"},                         // unquoted value skipped
      {" lonely Type=\"t\"", "Type=t;"},                              // name without value
      {" =\"v\" Type=\"t\"", "Type=t;"},                              // value without name
      {" \"v\" Type=\"t\"", "Type=t;"},
      {" Type=\"t\" Target=\"open", "Type=t;"},  // an unclosed quote ends the walk
      {" Type=", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(attrs(c.raw), c.expected) << c.raw;
  // find_attribute skips the unquoted first Target and returns the quoted second one. With no
  // readable match, it returns an empty optional.
  EXPECT_EQ(find_attribute(" Target=bad Target=\"good\"", "Target").value_or("-"), "good");
  EXPECT_FALSE(find_attribute(" Id=\"1\"", "Target"));
}

}  // namespace
}  // namespace lumora::xml

/*
 * Checks the bytes of a web page against a narrow set of HTML rules and looks at the page through
 * a real browser. ParseHtml builds a tree of nodes with a Parser, which notes each problem it
 * meets and mostly reads on. Problems hands that tree and the list to a Checker, which walks down
 * from the html element and adds its own findings to the same list. On the browser side,
 * RunBrowser starts one process per call with its own profile, and the callers take its standard
 * output, a PNG or a PDF. SolidBoxes, PdfPageCount and PdfFillColours then turn such pixels and
 * bytes into plain values a test can compare.
 */
#include "web_page_support.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "testkit/test_files.h"

namespace kestrix::testing {

namespace fs = std::filesystem;

// --- HTML -------------------------------------------------------------------------------

const std::string* HtmlNode::Attribute(std::string_view attribute) const {
  // The names are compared exactly as written in the page, with no folding of case. The pointer
  // returned leads into this node, so it lasts no longer than the node's attributes stay
  // unchanged.
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return &value;
  }
  return nullptr;
}

// Joins the text of all descendants in document order, with nothing put between them: a paragraph
// holding "a", an em holding "b", and then "c" gives "abc".
std::string HtmlNode::Text() const {
  if (!IsElement()) return text;
  std::string all;
  for (const HtmlNode& child : children) all += child.Text();
  return all;
}

namespace {

// Goes depth first and notes an element before its descendants, so `found` is in the order of the
// start tags. The starting node itself is not included, and an empty `element` matches every
// element.
void Collect(const HtmlNode& node, std::string_view element, std::vector<const HtmlNode*>& found) {
  for (const HtmlNode& child : node.children) {
    if (!child.IsElement()) continue;
    if (element.empty() || child.name == element) found.push_back(&child);
    Collect(child, element, found);
  }
}

}  // namespace

// The pointers lead into this tree, so the tree must outlive the vector and stay unchanged
// meanwhile.
std::vector<const HtmlNode*> HtmlNode::All(std::string_view element) const {
  std::vector<const HtmlNode*> found;
  Collect(*this, element, found);
  return found;
}

std::vector<const HtmlNode*> HtmlNode::ChildElements() const {
  std::vector<const HtmlNode*> elements;
  for (const HtmlNode& child : children) {
    if (child.IsElement()) elements.push_back(&child);
  }
  return elements;
}

namespace {

// These have no content and no end tag, so StartTag() places them without putting them on the
// stack of open elements.
const std::set<std::string, std::less<>> kVoidElements = {
    "area",  "base", "br",   "col",    "embed", "hr", "img",
    "input", "link", "meta", "source", "track", "wbr"};
// The content of these is taken as it stands up to the end tag: a < or & in a style sheet is
// neither a tag nor an entity.
const std::set<std::string, std::less<>> kRawTextElements = {"script", "style"};

// The result has as many bytes as the input, and StartTag() relies on that when it uses an offset
// found in a lowered copy. The cast matters because std::tolower is undefined for a negative char,
// which a byte of 0x80 or more can be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Takes a code point of at most 0x10FFFF that is no surrogate; Entity() checks both before it
// calls. The first byte carries the length and the top bits, each further byte six more bits: 0xE9
// becomes C3 A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t FirstNonUtf8(std::string_view bytes) {
  // Each round reads one whole character, so `i` stands at a first byte whenever the loop comes
  // round, and the offset returned is that of the bad character's first byte, even when a later
  // byte of it is at fault.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned long code = 0;
    if (c < 0x80) {
      ++i;
      // C0 and C1 are left out below because they could only begin a two-byte form of a code under
      // 0x80, and F5 and up because they would go past 0x10FFFF.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return i;
    }
    // A character cut off by the end of the input is malformed too; without this test the loop
    // below would read past the end.
    if (i + length > bytes.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = code << 6 | (next & 0x3F);
    }
    // Each length has a least code, so that a character has one spelling. E0 80 80 decodes to 0,
    // under 0x800, and is refused; ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
    // 0x110000, past the last code point.
    const unsigned long least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// A recursion-free parser for one page: `i_` moves forward through the input and `stack_` holds
// the elements still open, outermost first. Parse() moves the document out at its end, so an
// object serves for one call, and the bytes behind `in_` must live until then.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  HtmlDocument Parse() {
    if (const std::size_t bad = FirstNonUtf8(in_); bad != std::string_view::npos) {
      Problem("a byte that is not UTF-8 at offset " + std::to_string(bad));
    }
    // The first control character is enough: after the break the page is still parsed, but a
    // binary file does not fill the list with one problem a byte.
    for (std::size_t k = 0; k < in_.size(); ++k) {
      const auto c = static_cast<unsigned char>(in_[k]);
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) {
        Problem("control character " + std::to_string(c) + " at offset " + std::to_string(k));
        break;
      }
    }
    // The doctype counts only at offset 0 and in this form, in any case; its 15 characters are
    // then skipped. A doctype anywhere else, or a longer one, is met in the loop as a declaration
    // and reported there.
    if (Lower(in_.substr(0, 15)) == "<!doctype html>") {
      doc_.doctype = true;
      i_ = 15;
    }
    // The document's root lies at the bottom of the stack and is not popped, so there is always a
    // parent for the next node, and a size above 1 means an element is open.
    stack_.push_back(&doc_.root);
    while (i_ < in_.size()) {
      if (!TagStart(i_)) {
        Text();
      } else if (in_.substr(i_, 4) == "<!--") {
        // The comment test comes before the one for other declarations, since both begin with
        // "<!". The search starts after the opening four characters, so their dashes cannot serve
        // as the closing ones. A comment leaves no node, so text on its two sides becomes two text
        // nodes.
        const std::size_t end = in_.find("-->", i_ + 4);
        if (end == std::string_view::npos) {
          Problem("a comment that never ends");
          break;
        }
        i_ = end + 3;
      } else if (in_[i_ + 1] == '!' || in_[i_ + 1] == '?') {
        Problem("a declaration at offset " + std::to_string(i_));
        const std::size_t end = in_.find('>', i_);
        i_ = end == std::string_view::npos ? in_.size() : end + 1;
      } else if (in_[i_ + 1] == '/') {
        EndTag();
      } else {
        StartTag();
      }
    }
    // From the innermost open element outwards, stopping before the root: with three entries `k`
    // takes the values 2 and 1.
    for (std::size_t k = stack_.size(); k-- > 1;) {
      Problem("<" + stack_[k]->name + "> is never closed");
    }
    return std::move(doc_);
  }

 private:
  void Problem(std::string what) { doc_.problems.push_back(std::move(what)); }

  // Looks only at elements already on the stack, so for a start tag being read it tells about the
  // ancestors and not about the element itself.
  bool InSvg() const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [](const HtmlNode* node) { return node->name == "svg"; });
  }

  // At '&': appends the character it stands for, or the '&' itself when it is bare.
  void Entity(std::string& out) {
    static const std::map<std::string, std::string, std::less<>> kNamed = {
        {"amp", "&"},   {"lt", "<"},   {"gt", ">"},
        {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    // A semicolon more than 10 characters on does not belong to this &. The name is then at most 9
    // characters, which leaves 8 decimal or 7 hexadecimal digits, so std::stoul below cannot
    // overflow and throw.
    const std::size_t semicolon = in_.find(';', i_);
    const std::string_view name = semicolon == std::string_view::npos || semicolon - i_ > 10
                                      ? std::string_view()
                                      : in_.substr(i_ + 1, semicolon - i_ - 1);
    if (const auto named = kNamed.find(name); !name.empty() && named != kNamed.end()) {
      out += named->second;
      i_ = semicolon + 1;
      return;
    }
    // A numeric reference: "&#233;" gives the name "#233" and "&#xE9;" the name "#xE9", and both
    // append C3 A9.
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      const bool all_digits =
          !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
            return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                       : std::isdigit(static_cast<unsigned char>(c)) != 0;
          });
      if (all_digits) {
        const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
        // Zero, surrogates and codes past 0x10FFFF stand for no character that may be written;
        // they fall through and are reported as a bare &.
        if (code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
          AppendUtf8(out, code);
          i_ = semicolon + 1;
          return;
        }
      }
    }
    // Only the & itself is consumed, so whatever followed it is read again as ordinary text and
    // the caller's loop still moves on.
    Problem("a bare & at offset " + std::to_string(i_));
    out += '&';
    ++i_;
  }

  // A tag, comment or declaration starts at `k`; any other < is text.
  bool TagStart(std::size_t k) const {
    // A < as the very last byte is text, as is one before a digit or a blank, such as in "a < b".
    // An end tag needs a letter after the slash, so the name that StartTag() or EndTag() reads has
    // at least one character.
    if (in_[k] != '<' || k + 1 >= in_.size()) return false;
    const char next = in_[k + 1];
    if (std::isalpha(static_cast<unsigned char>(next)) || next == '!' || next == '?') return true;
    return next == '/' && k + 2 < in_.size() &&
           std::isalpha(static_cast<unsigned char>(in_[k + 2]));
  }

  // Reads up to the next tag, comment or declaration and hangs the result on the innermost open
  // element. Parse() calls it only where no tag starts, and the test against the node's offset
  // lets the first character through in any case, so each call consumes something.
  void Text() {
    HtmlNode node;
    node.offset = i_;
    while (i_ < in_.size() && !(i_ > node.offset && TagStart(i_))) {
      const char c = in_[i_];
      if (c == '<') {
        Problem("a bare < at offset " + std::to_string(i_));
        node.text += c;
        ++i_;
      } else if (c == '&') {
        Entity(node.text);
      } else {
        node.text += c;
        ++i_;
      }
    }
    stack_.back()->children.push_back(std::move(node));
  }

  std::string Name() {
    const std::size_t start = i_;
    while (i_ < in_.size() && (std::isalnum(static_cast<unsigned char>(in_[i_])) ||
                               in_[i_] == '-' || in_[i_] == ':')) {
      ++i_;
    }
    return std::string(in_.substr(start, i_ - start));
  }

  void SkipBlanks() {
    while (i_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[i_]))) ++i_;
  }

  // Reads a whole tag before it places the node, so one cut off by the end of the input is
  // reported and leaves no element in the tree.
  void StartTag() {
    HtmlNode node;
    node.offset = i_;
    ++i_;
    node.name = Lower(Name());
    bool self_closed = false;
    for (;;) {
      SkipBlanks();
      if (i_ >= in_.size()) {
        Problem("<" + node.name + " is cut off at the end");
        return;
      }
      if (in_[i_] == '>') {
        ++i_;
        break;
      }
      if (in_.substr(i_, 2) == "/>") {
        i_ += 2;
        self_closed = true;
        break;
      }
      // The name runs to a blank or to one of the characters that end it. An attribute with no =
      // after it is kept with an empty value.
      const std::size_t start = i_;
      while (i_ < in_.size() && !std::isspace(static_cast<unsigned char>(in_[i_])) &&
             in_[i_] != '=' && in_[i_] != '>' && in_[i_] != '/' && in_[i_] != '"' &&
             in_[i_] != '\'' && in_[i_] != '<') {
        ++i_;
      }
      const std::string key(in_.substr(start, i_ - start));
      // The character here is one of = / \" ' or <, as > and \"/>\" were dealt with above. It must
      // be stepped over, or the loop would stay on it for ever.
      if (key.empty()) {
        Problem("a stray " + std::string(1, in_[i_]) + " in <" + node.name + ">");
        ++i_;
        continue;
      }
      std::string value;
      SkipBlanks();
      if (i_ < in_.size() && in_[i_] == '=') {
        ++i_;
        SkipBlanks();
        if (i_ < in_.size() && in_[i_] == '"') {
          ++i_;
          while (i_ < in_.size() && in_[i_] != '"') {
            // Entities are decoded in values as in text, so a value written as "a&amp;b" is stored
            // as "a&b" and the Checker sees what a browser would.
            if (in_[i_] == '&') {
              Entity(value);
            } else {
              value += in_[i_++];
            }
          }
          if (i_ >= in_.size()) {
            Problem("the value of " + key + " in <" + node.name + "> never ends");
            return;
          }
          ++i_;
        } else {
          // Reported, but still read up to a blank or > so that the rest of the tag makes sense.
          // Single quotes are taken as part of the value here.
          Problem("the value of " + key + " in <" + node.name + "> is not in double quotes");
          while (i_ < in_.size() && !std::isspace(static_cast<unsigned char>(in_[i_])) &&
                 in_[i_] != '>') {
            value += in_[i_++];
          }
        }
      }
      // The first value stays and the later one is dropped.
      if (node.Attribute(key) != nullptr) {
        Problem(key + " is given twice in <" + node.name + ">");
      } else {
        node.attributes.emplace_back(key, std::move(value));
      }
    }
    // Copied because the node is moved into the tree a few lines on, while the name is still
    // needed after that.
    const std::string name = node.name;
    const bool is_void = kVoidElements.contains(name);
    // In HTML the slash closes nothing outside SVG. Such an element is therefore treated as open
    // below, and it is reported a second time if no end tag follows.
    if (self_closed && !is_void && !InSvg() && name != "svg") {
      Problem("<" + name + "/> is no void element, so the slash does not close it");
    }
    // The new node goes under the innermost open element, whose earlier children are all closed.
    // Adding to its children therefore cannot move a node that `stack_` points to.
    HtmlNode& placed = stack_.back()->children.emplace_back(std::move(node));
    // The name is tested for svg besides InSvg() because the element is not on the stack yet: an
    // svg closed by its own slash has no svg above it.
    if (is_void || (self_closed && (InSvg() || name == "svg"))) return;
    if (kRawTextElements.contains(name)) {
      // The lowered copy begins at `i_`, so the offset found is added to `i_`. Without an end tag
      // the text runs to the end of the input, and Parse() then reports the element as never
      // closed.
      const std::size_t end = Lower(in_.substr(i_)).find("</" + name);
      const std::size_t stop = end == std::string::npos ? in_.size() : i_ + end;
      HtmlNode text;
      text.offset = i_;
      text.text = std::string(in_.substr(i_, stop - i_));
      placed.children.push_back(std::move(text));
      i_ = stop;  // at its end tag, which closes it as any other
    }
    stack_.push_back(&placed);
  }

  void EndTag() {
    const std::size_t at = i_;
    i_ += 2;
    const std::string name = Lower(Name());
    SkipBlanks();
    // Without a > the tag still closes its element, and whatever stands here is read as content.
    if (i_ >= in_.size() || in_[i_] != '>') {
      Problem("</" + name + " at offset " + std::to_string(at) + " does not end with >");
    } else {
      ++i_;
    }
    if (kVoidElements.contains(name)) {
      Problem("</" + name + "> closes a void element");
      return;
    }
    if (stack_.size() > 1 && stack_.back()->name == name) {
      stack_.pop_back();
      return;
    }
    // The end tag does not match the innermost element, so the search goes outwards for the
    // nearest open one of that name. If there is none, the tag is ignored and the stack stays as
    // it was.
    const auto open = std::find_if(stack_.rbegin(), stack_.rend(),
                                   [&name](const HtmlNode* node) { return node->name == name; });
    if (open == stack_.rend()) {
      Problem("</" + name + "> at offset " + std::to_string(at) + " closes nothing");
      return;
    }
    Problem("</" + name + "> at offset " + std::to_string(at) + " closes <" + stack_.back()->name +
            "> too");
    // Closes the element found and everything open inside it. With div, p and em open, an end tag
    // for div makes open.base() point at p, one before it is div, and all three go. The problem
    // names just the innermost, em.
    stack_.erase(open.base() - 1, stack_.end());
  }

  std::string_view in_;
  std::size_t i_ = 0;
  HtmlDocument doc_;
  // Pointers into the tree under `doc_`. Each points to a child of the one before it, and only the
  // last one's children grow, so the others stay where they are.
  std::vector<HtmlNode*> stack_;
};

// Where an element may stand, for the elements a report's page may hold.
const std::set<std::string, std::less<>> kFlowParents = {"body",   "main", "div", "figure",
                                                         "footer", "li",   "td",  "th"};
// Wider than the list above: it has all of those parents, and besides them elements such as p and
// h1 that take phrasing content but no blocks.
const std::set<std::string, std::less<>> kPhrasingParents = {
    "p",  "h1", "h2", "span", "time", "strong", "em",     "figcaption", "caption",
    "li", "td", "th", "body", "main", "div",    "figure", "footer"};
const std::set<std::string, std::less<>> kFlow = {"main",   "h1",    "h2", "p",     "div",
                                                  "figure", "table", "ul", "footer"};
const std::set<std::string, std::less<>> kPhrasing = {"span", "time", "br", "strong", "em", "svg"};
// Inside an svg only membership in this list is checked, not which of these stands in which. An
// svg within an svg is thus a problem too.
const std::set<std::string, std::less<>> kSvgElements = {"g",    "line",  "rect",
                                                         "text", "title", "desc"};
// The parser moves text out of these, so none but blanks may stand in them.
const std::set<std::string, std::less<>> kNoText = {"html",  "head", "table", "thead",
                                                    "tbody", "tr",   "ul"};
// In lower case, as Element() lowers an attribute's name before it looks it up.
const std::set<std::string, std::less<>> kUrlAttributes = {
    "src",        "href", "xlink:href", "srcset", "action",   "formaction", "poster",  "data",
    "background", "ping", "manifest",   "cite",   "longdesc", "icon",       "codebase"};

// True for empty text as well, so an empty title counts as missing.
bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// A plain search of the text in any case, so it reports url() whatever it refers to, even a
// fragment of the page itself.
bool LoadsFromElsewhere(std::string_view css) {
  const std::string lower = Lower(css);
  return lower.find("url(") != std::string::npos || lower.find("@import") != std::string::npos ||
         lower.find("image-set(") != std::string::npos;
}

// Accepts two shapes, yyyy-mm-dd with 10 characters and yyyy-mm-ddThh:mm with 16. It checks where
// digits and separators stand, not whether the month or hour exists.
bool DateTimeValue(std::string_view value) {
  const auto digits = [&value](std::size_t from, std::size_t count) {
    for (std::size_t k = from; k < from + count; ++k) {
      if (k >= value.size() || !std::isdigit(static_cast<unsigned char>(value[k]))) return false;
    }
    return true;
  };
  const bool date = value.size() >= 10 && digits(0, 4) && value[4] == '-' && digits(5, 2) &&
                    value[7] == '-' && digits(8, 2);
  if (!date) return false;
  if (value.size() == 10) return true;
  return value.size() == 16 && value[10] == 'T' && digits(11, 2) && value[13] == ':' &&
         digits(14, 2);
}

// The name of a file in the page's own directory, as a relative link gives it: no scheme,
// no directory, no query or fragment, no escapes.
bool SiblingFile(std::string_view value) {
  // The leading dot is refused apart from the set below, because that set allows dots and would
  // let ".." through. Slash, colon, ?, # and % are not in the set.
  if (value.empty() || value.front() == '.') return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
  });
}

// Walks the tree once and reports what a page may not hold. One object serves one page, since
// `ids_` gathers the ids of the whole walk to find duplicates.
class Checker {
 public:
  Checker(std::vector<std::string>& problems, bool sibling_links)
      : problems_(problems), sibling_links_(sibling_links) {}

  // `parent` is the name of the enclosing element, empty for html. `in_svg` is false for an svg
  // itself, whose place is checked as that of any phrasing element, and true for everything below
  // it.
  void Element(const HtmlNode& node, const std::string& parent, bool in_svg) {
    const std::string& name = node.name;
    if (name == "script") Problem("a <script> element");
    const bool svg_child = in_svg && kSvgElements.contains(name);
    if (in_svg && !svg_child) {
      Problem("<" + name + "> inside <svg>");
    } else if (!in_svg) {
      Placement(name, parent);
    }
    for (const auto& [key, value] : node.attributes) {
      const std::string lower = Lower(key);
      if (lower.starts_with("on")) Problem("an event handler " + key + " on <" + name + ">");
      // The exception for an index page: an a element may have an href such as "node1.html". One
      // with a directory or a scheme is still reported.
      const bool link = sibling_links_ && name == "a" && lower == "href" && SiblingFile(value);
      if (kUrlAttributes.contains(lower) && !value.starts_with("#") && !link) {
        Problem(key + "=\"" + value + "\" on <" + name + "> loads from elsewhere");
      }
      // Applies to every attribute, not just those that load something, so an address in a meta
      // element's content or in an xmlns is reported, and one in an href gives two problems.
      if (value.find("://") != std::string::npos || value.starts_with("//")) {
        Problem("an address " + value + " in " + key + " of <" + name + ">");
      }
      if (lower == "style" && LoadsFromElsewhere(value)) {
        Problem("a style attribute that loads from elsewhere");
      }
      if (lower == "id" && !ids_.insert(value).second) Problem("the id " + value + " twice");
    }
    if (name == "style" && LoadsFromElsewhere(node.Text())) {
      Problem("a style sheet that loads from elsewhere (url() or @import)");
    }
    if (name == "a" && node.Attribute("href") == nullptr) Problem("an <a> without an href");
    // The first child element must be a title with visible text. The test for no elements comes
    // first, as it guards the index.
    if (name == "rect") {
      const auto elements = node.ChildElements();
      if (elements.empty() || elements[0]->name != "title" || Blank(elements[0]->Text())) {
        Problem("an SVG <rect> at offset " + std::to_string(node.offset) + " without a <title>");
      }
    }
    if (name == "time") {
      const std::string* value = node.Attribute("datetime");
      if (value == nullptr || !DateTimeValue(*value)) {
        Problem("<time> without a valid datetime");
      }
    }
    if (name == "table") {
      // Positions count child elements alone, so blanks before the caption do no harm, while a
      // second caption is reported.
      const auto elements = node.ChildElements();
      for (std::size_t k = 0; k < elements.size(); ++k) {
        if (elements[k]->name == "caption" && k != 0) Problem("a <caption> after a table part");
      }
    }
    // Goes down through all levels. Only the first 40 bytes of misplaced text are quoted, to keep
    // the message short.
    for (const HtmlNode& child : node.children) {
      if (!child.IsElement()) {
        if (kNoText.contains(name) && !Blank(child.text)) {
          Problem("text directly in <" + name + ">: " + child.text.substr(0, 40));
        }
        continue;
      }
      Element(child, name, in_svg || name == "svg");
    }
  }

  void Problem(std::string what) { problems_.push_back(std::move(what)); }

 private:
  // The first group that knows the element decides: those with fixed parents, then blocks, then
  // phrasing. An element in none of them is reported even if HTML has it, so a page that starts to
  // use a new one needs an entry here.
  void Placement(const std::string& name, const std::string& parent) {
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> kOnly = {
        {"html", {""}},
        {"head", {"html"}},
        {"body", {"html"}},
        {"meta", {"head"}},
        {"title", {"head"}},
        {"style", {"head"}},
        {"figcaption", {"figure"}},
        {"caption", {"table"}},
        {"thead", {"table"}},
        {"tbody", {"table"}},
        {"tr", {"thead", "tbody"}},
        {"th", {"tr"}},
        {"td", {"tr"}},
        {"li", {"ul"}}};
    if (const auto only = kOnly.find(name); only != kOnly.end()) {
      if (!only->second.contains(parent)) Problem("<" + name + "> inside <" + parent + ">");
      return;
    }
    if (kFlow.contains(name)) {
      if (!kFlowParents.contains(parent)) Problem("<" + name + "> inside <" + parent + ">");
      return;
    }
    // Links belong to index pages alone; on any other page an a element falls through to the last
    // problem.
    if (kPhrasing.contains(name) || (sibling_links_ && name == "a")) {
      if (!kPhrasingParents.contains(parent)) Problem("<" + name + "> inside <" + parent + ">");
      return;
    }
    Problem("<" + name + ">, which a report's page does not use");
  }

  std::vector<std::string>& problems_;
  const bool sibling_links_;
  std::set<std::string> ids_;
};

}  // namespace

// The nodes hold their own strings, so the document may outlive `bytes`.
HtmlDocument ParseHtml(std::string_view bytes) { return Parser(bytes).Parse(); }

namespace {

std::vector<std::string> Problems(std::string_view bytes, bool sibling_links) {
  HtmlDocument doc = ParseHtml(bytes);
  // The list is a copy that starts with the parser's problems. The Checker appends to it by
  // reference, so what check.Problem() adds below is in the vector returned.
  std::vector<std::string> problems = doc.problems;
  Checker check(problems, sibling_links);
  if (!doc.doctype) check.Problem("no <!DOCTYPE html> at the start");
  for (const HtmlNode& node : doc.root.children) {
    if (!node.IsElement() && !Blank(node.text)) check.Problem("text outside <html>");
  }
  const auto top = doc.root.ChildElements();
  // Without exactly one html element there is nothing definite to walk, so the checks end here
  // with what was found so far.
  if (top.size() != 1 || top[0]->name != "html") {
    check.Problem("not one <html> element at the top");
    return problems;
  }
  const HtmlNode& html = *top[0];
  const std::string* lang = html.Attribute("lang");
  if (lang == nullptr || lang->empty()) check.Problem("<html> without a lang");
  const auto parts = html.ChildElements();
  if (parts.size() != 2 || parts[0]->name != "head" || parts[1]->name != "body") {
    check.Problem("<html> does not hold <head> and then <body>");
  } else {
    const HtmlNode& head = *parts[0];
    const auto in_head = head.ChildElements();
    // Null when the head is empty or its first element has no charset. The test below looks at the
    // empty case first, before it touches the first element.
    const std::string* charset = in_head.empty() ? nullptr : in_head[0]->Attribute("charset");
    if (in_head.empty() || in_head[0]->name != "meta" || charset == nullptr ||
        Lower(*charset) != "utf-8") {
      check.Problem("<head> does not open with <meta charset=\"utf-8\">");
    } else if (in_head[0]->offset >= 1024) {
      check.Problem("<meta charset> is not within the first 1024 bytes");
    }
    const auto titles = head.All("title");
    // The parser reads a title's content like any other, so markup in it shows up as child
    // elements, which a title of plain text must not have.
    if (titles.size() != 1 || Blank(titles[0]->Text()) || !titles[0]->ChildElements().empty()) {
      check.Problem("<head> does not hold one <title> of plain text");
    }
    bool viewport = false;
    for (const HtmlNode* meta : head.All("meta")) {
      const std::string* name = meta->Attribute("name");
      const std::string* content = meta->Attribute("content");
      viewport = viewport || (name != nullptr && *name == "viewport" && content != nullptr &&
                              content->find("width=device-width") != std::string::npos);
    }
    if (!viewport) check.Problem("no viewport <meta> for phones");
  }
  // Runs even when the head or body is wrong, so that one call lists as many problems as it can.
  // The empty parent is the one Placement() allows for html.
  check.Element(html, "", false);
  return problems;
}

}  // namespace

std::vector<std::string> Html5Problems(std::string_view bytes) { return Problems(bytes, false); }

std::vector<std::string> Html5IndexProblems(std::string_view bytes) {
  return Problems(bytes, true);
}

// One line for each element below `root`, in document order. Attributes are sorted, so two pages
// that differ just in attribute order give equal outlines: a p with id "a" and then class "b"
// gives p class="b" id="a". Text and depth are left out.
std::vector<std::string> ElementOutline(const HtmlNode& root) {
  std::vector<std::string> lines;
  for (const HtmlNode* element : root.All()) {
    auto attributes = element->attributes;
    std::sort(attributes.begin(), attributes.end());
    std::string line = element->name;
    for (const auto& [key, value] : attributes) line += " " + key + "=\"" + value + "\"";
    lines.push_back(line);
  }
  return lines;
}

// --- Images -----------------------------------------------------------------------------

std::optional<Image> ReadPng(const fs::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << file << ": " << png.message;
    return std::nullopt;
  }
  // Must be set between the two calls: it asks libpng for three bytes a pixel whatever the file
  // holds, and PNG_IMAGE_SIZE works out the buffer from it.
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows with no gap between them, which the loop below relies on when it
  // finds pixel k at byte 3k.
  if (png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << file << ": " << png.message;
    png_image_free(&png);
    return std::nullopt;
  }
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(static_cast<std::size_t>(image.width) *
                      static_cast<std::size_t>(image.height));
  for (std::size_t k = 0; k < image.pixels.size(); ++k) {
    image.pixels[k] = {bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]};
  }
  return image;
}

// Goes down the image row by row and joins equal runs of one colour into boxes. `open` holds the
// boxes that reach the row above, `done` those that ended. A shape whose width changes is split
// there: an L gives two boxes, one for its upright and one for its foot.
std::vector<Box> SolidBoxes(const Image& image, const std::vector<Rgb>& colours, int min_height) {
  std::vector<Box> open, done;
  for (int y = 0; y < image.height; ++y) {
    std::vector<Box> runs;
    for (int x = 0; x < image.width;) {
      const Rgb& colour = image.at(x, y);
      if (std::find(colours.begin(), colours.end(), colour) == colours.end()) {
        ++x;
        continue;
      }
      int end = x + 1;
      while (end < image.width && image.at(end, y) == colour) ++end;
      // The right and bottom edges are exclusive: a run over x = 2, 3 and 4 in row 7 is left 2,
      // right 5, top 7, bottom 8.
      runs.push_back({x, end, y, y + 1, colour});
      x = end;
    }
    std::vector<Box> still_open;
    for (Box& run : runs) {
      // A box goes on only if the run has the same two edges and the same colour. The run then
      // takes over the box's top and, with its own bottom, replaces it: a box begun in row 3 and
      // met again in row 5 spans 3 to 6.
      const auto same = std::find_if(open.begin(), open.end(), [&run](const Box& box) {
        return box.left == run.left && box.right == run.right && box.colour == run.colour;
      });
      if (same != open.end()) {
        run.top = same->top;
        open.erase(same);
      }
      still_open.push_back(run);
    }
    // Boxes still in `open` found no run in this row, so they ended in the one above.
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(still_open);
  }
  // Boxes that touch the image's last row had no later row to end them.
  done.insert(done.end(), open.begin(), open.end());
  std::vector<Box> boxes;
  for (const Box& box : done) {
    if (box.height() >= min_height) boxes.push_back(box);
  }
  // No two boxes share a top left pixel, so this order is complete and tests can rely on it.
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  return boxes;
}

// --- The browser ------------------------------------------------------------------------

namespace {

struct BrowserRun {
  TempDir work;  // its profile, home and output files
  RunResult result;
  std::string log;
};

// Runs the browser once on `page` with the switches in `what` added to the common ones. The
// profile lies in the run's own directory, so no settings or cache pass from one run to the next.
std::unique_ptr<BrowserRun> RunBrowser(const fs::path& page, std::vector<std::string> what) {
  auto run = std::make_unique<BrowserRun>();
  const std::string profile = (run->work / "profile").string();
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  // Chromium refuses to run as root with its sandbox.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), what.begin(), what.end());
  // Made absolute because a file address needs a full path and the browser is started in another
  // directory.
  args.push_back("file://" + fs::absolute(page).string());
  const std::string log = (run->work / "browser.log").string();
  // The log goes to a file so that `output` holds standard output alone, which is the page itself
  // with --dump-dom. `native` keeps an emulator set for the programs under test away from the
  // browser.
  run->result =
      Run(kBrowserPath,
          {.dir = run->work.path(),
           .args = args,
           .stderr_path = log,
           // Nothing of it outside its own directory.
           .env = {{"HOME", profile}, {"XDG_CONFIG_HOME", profile}, {"XDG_CACHE_HOME", profile}},
           .native = true});
  run->log = ReadBytes(log).value_or("");
  // An expectation, not an exception: the test is marked as failed and the callers still get the
  // run, with whatever the browser left.
  EXPECT_EQ(run->result.exit_status, 0) << "the browser failed:\n" << run->log;
  return run;
}

}  // namespace

bool Browser::Installed() {
  // A path that is not absolute counts as no browser, so no file is picked up by chance from the
  // current directory.
  return fs::path(kBrowserPath).is_absolute() && access(kBrowserPath, X_OK) == 0;
}

std::string Browser::DumpDom(const fs::path& page) {
  return RunBrowser(page, {"--dump-dom"})->result.output;
}

// The window's size is fixed and one CSS pixel is one device pixel, so what depends on the width
// comes out alike on any machine.
std::string Browser::DumpDom(const fs::path& page, int width, int height) {
  return RunBrowser(page, {"--dump-dom", "--hide-scrollbars", "--force-device-scale-factor=1",
                           "--window-size=" + std::to_string(width) + "," + std::to_string(height)})
      ->result.output;
}

std::optional<Image> Browser::Screenshot(const fs::path& page, int width, int height, bool dark) {
  TempDir out;
  const fs::path png = out / "shot.png";
  std::vector<std::string> args = {
      "--hide-scrollbars", "--force-device-scale-factor=1",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--screenshot=" + png.string()};
  // Blink's preferred scheme 0 is dark: the page's prefers-color-scheme:dark then applies.
  if (dark) args.push_back("--blink-settings=preferredColorScheme=0");
  const auto run = RunBrowser(page, args);
  // The file is looked for whatever the exit status was. When it is missing, the browser's log
  // says more than a failure to read a PNG would.
  if (!fs::exists(png)) {
    ADD_FAILURE() << "no screenshot:\n" << run->log;
    return std::nullopt;
  }
  return ReadPng(png);
}

// Gives an empty string, and a test failure with the browser's log, when no file was written.
std::string Browser::PrintToPdf(const fs::path& page) {
  TempDir out;
  const fs::path pdf = out / "page.pdf";
  const auto run = RunBrowser(page, {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()});
  const std::optional<std::string> bytes = ReadBytes(pdf);
  if (!bytes) ADD_FAILURE() << "no PDF:\n" << run->log;
  return bytes.value_or("");
}

// Counts the pages in two ways and gives -1 unless they agree: the page objects themselves, and
// the count in the first page tree node. It reads the raw bytes, so it sees only objects that are
// not inside compressed streams.
int PdfPageCount(std::string_view pdf) {
  int pages = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string_view::npos;
       at = pdf.find("/Type /Page", at + 1)) {
    // The text searched for has 11 characters and also begins "/Type /Pages", the tree's own type,
    // so a following s rules the match out.
    const std::size_t after = at + 11;
    if (after < pdf.size() && pdf[after] != 's') ++pages;
  }
  const std::size_t tree = pdf.find("/Type /Pages");
  const std::size_t count = tree == std::string_view::npos ? tree : pdf.find("/Count ", tree);
  if (count == std::string_view::npos) return -1;
  // Skips the 7 characters of "/Count " and takes up to 8 more; atoi stops at the first that is no
  // digit, so "3 /Kids " gives 3.
  const int counted = std::atoi(std::string(pdf.substr(count + 7, 8)).c_str());
  return counted == pages ? pages : -1;
}

// Collects the operands of each rg operator, which sets the RGB fill colour, from every stream
// that inflates. Colours come in the order of the file and repeats are kept; colours set by other
// operators are not seen.
std::vector<Rgb> PdfFillColours(std::string_view pdf) {
  std::vector<Rgb> colours;
  for (std::size_t at = pdf.find("stream"); at != std::string_view::npos;
       at = pdf.find("stream", at + 1)) {
    // "endstream" ends one; a stream's data starts after its keyword's line end.
    if (at >= 3 && pdf.substr(at - 3, 3) == "end") continue;
    std::size_t start = at + 6;
    if (pdf.substr(start, 2) == "\r\n") {
      start += 2;
    } else if (start < pdf.size() && pdf[start] == '\n') {
      start += 1;
    } else {
      // The word stands in some other text and not as the keyword, which a line end must follow.
      continue;
    }
    const std::size_t end = pdf.find("endstream", start);
    if (end == std::string_view::npos) break;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) continue;
    // zlib takes a pointer to non-const bytes here but only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + start));
    // This may take in the line end before the closing keyword, which does no harm: inflate stops
    // where the compressed data ends.
    zs.avail_in = static_cast<uInt>(end - start);
    std::string text;
    char buffer[16384];
    int rc;
    // Each round yields up to one buffer. Cut-off or damaged data gives an error code and not
    // Z_OK, so the loop ends on it too.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = inflate(&zs, Z_NO_FLUSH);
      text.append(buffer, sizeof buffer - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Not deflated, or not a content stream: nothing of it is taken.
    if (rc != Z_STREAM_END) continue;
    std::istringstream words(text);
    std::vector<std::string> last;
    for (std::string word; words >> word;) {
      // `last` holds up to three words before this one, the operands in order: "0.2 0.4 0.6 rg"
      // gives 51, 102 and 153. An rg with fewer words before it is passed over.
      if (word == "rg" && last.size() >= 3) {
        const auto part = [&](std::size_t i) {
          const double value = std::strtod(last[last.size() - 3 + i].c_str(), nullptr);
          return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        };
        colours.push_back({part(0), part(1), part(2)});
      }
      last.push_back(word);
      if (last.size() > 3) last.erase(last.begin());
    }
  }
  return colours;
}

}  // namespace kestrix::testing
